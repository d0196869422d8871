/*
 * Drives the lessons tab and the lesson player, both fed by a KidHomePort. The tab keeps only the
 * selected subject's id and derives the grade band, the state and the rows from the port; its
 * refresh() replaces the lists and then emits changed(). The player keeps a quiz run in play_,
 * which syncRun() starts once the lesson can be found, and answer() and next() move it on. When
 * the run ends, next() hands the number of correct answers to the port and the outcome comes back
 * into play_. In the player changed() itself triggers the rebuilding of the lists.
 */
#include "features/kid/kid_lessons_view_model.h"

#include "core/kid/kid_progress.h"
#include "util/detached.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// The last line takes whatever the three tests leave over. A new kind of availability needs its
// own test above it, since std::get throws when the variant holds something else.
QString lessonStatus(const LessonAvailability& availability) {
    if (std::holds_alternative<LessonAvailable>(availability)) return texts().text("kidLessonsWorth");
    if (std::holds_alternative<LessonRedo>(availability)) return texts().text("kidLessonsRedo");
    if (std::holds_alternative<LessonLockedByOrder>(availability)) return texts().text("kidLessonsLocked");
    return texts().format("kidLessonsOpensAt",
                          {formatTimeOfDayLocal(std::get<LessonCoolingDown>(availability).until)});
}

}  // namespace

// --- lessons tab -----------------------------------------------------------------

KidLessonsViewModel::KidLessonsViewModel(QObject* parent) : QObject(parent) {
    // Nothing is built here: the lists stay empty until a port is set or the language changes.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidLessonsViewModel::refresh);
}

// The selected subject is kept across a change of port and is looked up again in the new port's
// content.
void KidLessonsViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidHomePort::changed, this, &KidLessonsViewModel::refresh);
    refresh();
}

void KidLessonsViewModel::refresh() {
    subjects_.replace(subjectRows());
    lessons_.replace(lessonRows());
    emit changed();
}

void KidLessonsViewModel::retry() {
    if (port_) port_->retryContent();
}

// None covers content that is not there, a profile that is not there and a profile without a
// grade. state() tells the first apart by testing the bundle beforehand.
std::optional<GradeBand> KidLessonsViewModel::band() const {
    if (!port_ || !port_->bundle() || !port_->profile() || !port_->profile()->grade) return std::nullopt;
    return port_->bundle()->bandForGrade(*port_->profile()->grade);
}

// Only the id is stored and the subject is looked up at each call, so it always comes from the
// current bundle. An id the bundle does not know gives none, and the tab falls back to the subject
// list.
std::optional<Subject> KidLessonsViewModel::selectedSubject() const {
    if (selected_.isEmpty() || !port_ || !port_->bundle()) return std::nullopt;
    return port_->bundle()->subject(selected_);
}

// The checks run from the broadest to the narrowest: content, band, selection. A missing band
// therefore hides even a selected subject.
KidLessonsViewModel::State KidLessonsViewModel::state() const {
    if (!port_ || !port_->bundle()) return kidContentPendingState<State>(port_);
    if (!band()) return State::NoBand;
    return selectedSubject() ? State::Lessons : State::Subjects;
}

QString KidLessonsViewModel::title() const {
    const auto subject = selectedSubject();
    return subject ? subject->name : texts().text("kidHomeLessonsTitle");
}

QString KidLessonsViewModel::subtitle() const {
    if (!selectedSubject()) return texts().text("kidLessonsSubtitle");
    // port_ needs no test here, because a selected subject can only come from a port with a
    // bundle.
    const auto grade = port_->profile() ? port_->profile()->grade : std::nullopt;
    return grade ? texts().format("kidYearGrade", {QString::number(*grade)}) : QString();
}

QString KidLessonsViewModel::bandName() const {
    const auto found = band();
    return found ? found->name : QString();
}

std::vector<ValueRow> KidLessonsViewModel::subjectRows() const {
    std::vector<ValueRow> rows;
    if (!port_ || !port_->bundle()) return rows;
    const QString line = texts().text("kidLessonsSubjectLine");
    for (const Subject& subject : port_->bundle()->subjects()) {
        rows.push_back({subject.id, QVariantMap{{QStringLiteral("id"), subject.id},
                                                {QStringLiteral("name"), subject.name},
                                                {QStringLiteral("icon"), subject.icon},
                                                {QStringLiteral("tint"), subject.tint},
                                                {QStringLiteral("line"), line}}});
    }
    return rows;
}

std::vector<ValueRow> KidLessonsViewModel::lessonRows() const {
    std::vector<ValueRow> rows;
    const auto subject = selectedSubject();
    const auto found = band();
    // A subject and a band both imply a port and a bundle, so port_ may be used from here on.
    // While the ledger is loading the rows are empty although state() already says Lessons.
    if (!subject || !found || !port_->events()) return rows;
    const QList<Lesson> siblings = port_->bundle()->lessonsFor(subject->id, found->id);
    // The clock is read once, so all rows are judged against the same instant. The full list of
    // siblings goes into each check because a lesson can be locked by its place in the order.
    const QDateTime now = port_->now();
    for (const Lesson& lesson : siblings) {
        const LessonAvailability availability = lessonAvailabilityOf(lesson, siblings, *port_->events(), now);
        // A lesson to redo can be opened just like a new one; those locked by order or cooling
        // down cannot.
        const bool open =
            std::holds_alternative<LessonAvailable>(availability) || std::holds_alternative<LessonRedo>(availability);
        const QString status = lessonStatus(availability);
        rows.push_back({lesson.id, QVariantMap{{QStringLiteral("id"), lesson.id},
                                               {QStringLiteral("title"), lesson.title},
                                               {QStringLiteral("status"), status},
                                               {QStringLiteral("open"), open},
                                               {QStringLiteral("tint"), subject->tint},
                                               {QStringLiteral("semantics"), lesson.title + QStringLiteral(". ") + status}}});
    }
    return rows;
}

// The id is stored unchecked; selectedSubject() decides whether it means anything. The refresh is
// needed because the lesson rows depend on the selection.
void KidLessonsViewModel::selectSubject(const QString& id) {
    selected_ = id;
    refresh();
}

void KidLessonsViewModel::clearSelection() {
    selected_.clear();
    refresh();
}

// --- lesson player ---------------------------------------------------------------

KidLessonViewModel::KidLessonViewModel(QObject* parent) : QObject(parent) {
    // Every change of the run is announced with changed(): the lists follow it first.
    connect(this, &KidLessonViewModel::changed, this, &KidLessonViewModel::refreshLists);
    // A language change is passed on as changed(), so the rows are translated again by the same
    // path as after any other change.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidLessonViewModel::changed);
}

// Qt calls directly connected slots in the order they were connected. This one is connected in the
// constructor, so it runs before listeners added later, and they see rows that match the run.
void KidLessonViewModel::refreshLists() {
    steps_.replace(play_.steps());
    options_.replace(optionRows());
    review_.replace(reviewRows());
}

void KidLessonViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) {
        // The port may only now have received the content, so the run is synchronised before
        // changed() makes the screen read it.
        connect(port_, &KidHomePort::changed, this, [this] {
            syncRun();
            emit changed();
        });
    }
    syncRun();
    emit changed();
}

// Setting the same id again does nothing; starting the same lesson over is the job of redo().
void KidLessonViewModel::setLessonId(const QString& id) {
    if (id == lessonId_) return;
    lessonId_ = id;
    syncRun();
    emit changed();
}

std::optional<Lesson> KidLessonViewModel::lesson() const {
    if (!port_ || !port_->bundle() || lessonId_.isEmpty()) return std::nullopt;
    return port_->bundle()->lesson(lessonId_);
}

// Starts a run only when the lesson found differs from the one already running. Port changes
// arrive in the middle of a quiz too, and without this test each would throw away the answers
// given so far. If the lesson cannot be found, the previous run is left as it is.
void KidLessonViewModel::syncRun() {
    const auto found = lesson();
    if (!found || runLessonId_ == found->id) return;
    play_.start(QuizSession(*found));
    runLessonId_ = found->id;
}

KidLessonViewModel::State KidLessonViewModel::state() const {
    if (!port_ || !port_->bundle()) return kidContentPendingState<State>(port_);
    // Tested before the run, since play_ may still hold the previous lesson when the new id is
    // unknown.
    if (!lesson()) return State::Missing;
    return play_.finished() ? State::Result : State::Question;
}

QString KidLessonViewModel::title() const {
    const auto found = lesson();
    return found ? found->title : texts().text("kidHomeLessonsTitle");
}

QString KidLessonViewModel::subtitle() const {
    const auto found = lesson();
    if (!found) return QString();
    const auto subject = port_->bundle()->subject(found->subjectId);
    return subject ? subject->name : QString();
}

// The index counts from 0, so the first of 5 steps is shown with the figures 1 and 5.
QString KidLessonViewModel::counter() const {
    return texts().format("kidLessonCounter", {QString::number(stepIndex() + 1), QString::number(stepCount())});
}

QString KidLessonViewModel::prompt() const {
    const Question* question = play_.current();
    return question ? question->prompt : QString();
}

std::vector<ValueRow> KidLessonViewModel::optionRows() const {
    std::vector<ValueRow> rows = play_.options();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Letters follow the row position: row 0 gets A and row 2 gets C.
        rows[i].values.insert(QStringLiteral("letter"), QString(QChar(u'A' + static_cast<int>(i))));
    }
    return rows;
}

// Asks for a choice until one is made, then judges it by comparing option indexes. The explanation
// is given for right and wrong answers alike.
QString KidLessonViewModel::guidance() const {
    const Question* question = play_.current();
    if (!question) return QString();
    const auto chosen = play_.chosen();
    if (!chosen) return texts().text("kidLessonPick");
    return texts().format(*chosen == question->answer ? "kidRight" : "kidLessonAlmost", {question->explanation});
}

QString KidLessonViewModel::nextLabel() const {
    return texts().text(play_.last() ? "kidSeeResult" : "kidLessonNext");
}

QString KidLessonViewModel::heading() const {
    const QuizSession* run = play_.session();
    if (!run) return QString();
    const int correct = run->correctCount();
    // The full score is tested first, so a lesson with fewer questions than kLessonHighFrom still
    // gets the best heading. If that limit were 4, a lesson of 5 would give the best heading for
    // 5, done for 4 and review for 3.
    if (correct == run->items().size()) return texts().text("kidLessonFive");
    if (correct < kid_economy::kLessonHighFrom) return texts().text("kidLessonReview");
    return texts().text("kidLessonDone");
}

// Stays empty while the result is being saved, so no verdict on the coins appears before there is
// one.
QString KidLessonViewModel::outcomeText() const {
    return play_.saving() ? QString() : kidEarnMessage(texts(), play_.outcome(), KidEarnKind::lesson);
}

std::vector<ValueRow> KidLessonViewModel::reviewRows() const {
    std::vector<ValueRow> rows;
    if (!play_.session()) return rows;
    for (const QuizReviewItem& item : play_.session()->review()) {
        // The row's position serves as its identifier. The right answer's text is fetched with
        // value(), which gives an empty text for an index without an option.
        rows.push_back({QString::number(rows.size()),
                        QVariantMap{{QStringLiteral("right"), item.chosen == item.question.answer},
                                    {QStringLiteral("prompt"), item.question.prompt},
                                    {QStringLiteral("answer"), texts().format("kidLessonAnswer",
                                                                              {item.question.options.value(
                                                                                  item.question.answer)})}}});
    }
    return rows;
}

void KidLessonViewModel::answer(int option) {
    // The signal is sent only if the run accepts the answer; a refused one changes nothing on the
    // screen.
    if (play_.answer(option)) emit changed();
}

// A failure records nothing here: the result shows the not-saved text.
void KidLessonViewModel::next() {
    // A question cannot be skipped: without an answer the call has no effect.
    if (!play_.answered()) return;
    if (play_.next()) {
        if (const auto found = lesson()) {
            // Saving is set before the recording starts, because a coroutine can run, and even
            // finish, within the call; set afterwards, the flag could cover a finished result. The
            // lesson found implies a port, so port_ may be used. The view model is handed over as
            // a QPointer, which turns null if the screen closes during the wait.
            play_.setSaving();
            detached(KidPlayRun<QuizSession>::recordAsync(
                         QPointer<KidLessonViewModel>(this), &KidLessonViewModel::play_,
                         port_->completeLesson(play_.session()->correctCount(), *found), "kid lesson"),
                     "kid lesson");
        }
    }
    emit changed();
}

// Builds a new session from the lesson as the content holds it now. runLessonId_ already names
// this lesson, so a later syncRun() leaves the restarted run alone.
void KidLessonViewModel::redo() {
    const auto found = lesson();
    if (!found) return;
    play_.restart(QuizSession(*found));
    emit changed();
}

void KidLessonViewModel::retry() {
    if (port_) port_->retryContent();
}

}  // namespace murvello
