#include "features/kid/kid_lessons_view_model.h"

#include "core/content/kid_progress.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

const l10n::AppLocalizations& texts() { return l10n::L10n::instance()->catalogue(); }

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
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidLessonsViewModel::changed);
}

void KidLessonsViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidHomePort::changed, this, &KidLessonsViewModel::changed);
    emit changed();
}

std::optional<GradeBand> KidLessonsViewModel::band() const {
    if (!port_ || !port_->bundle() || !port_->profile() || !port_->profile()->grade) return std::nullopt;
    return port_->bundle()->bandForGrade(*port_->profile()->grade);
}

std::optional<Subject> KidLessonsViewModel::selectedSubject() const {
    if (selected_.isEmpty() || !port_ || !port_->bundle()) return std::nullopt;
    return port_->bundle()->subject(selected_);
}

QString KidLessonsViewModel::state() const {
    if (!port_ || !port_->bundle()) {
        return port_ && port_->contentFailed() ? QStringLiteral("failed") : QStringLiteral("loading");
    }
    if (!band()) return QStringLiteral("noBand");
    return selectedSubject() ? QStringLiteral("lessons") : QStringLiteral("subjects");
}

QString KidLessonsViewModel::title() const {
    const auto subject = selectedSubject();
    return subject ? subject->name : texts().text("kidHomeLessonsTitle");
}

QString KidLessonsViewModel::subtitle() const {
    if (!selectedSubject()) return texts().text("kidLessonsSubtitle");
    const auto grade = port_->profile() ? port_->profile()->grade : std::nullopt;
    return grade ? texts().format("kidYearGrade", {QString::number(*grade)}) : QString();
}

QString KidLessonsViewModel::bandName() const {
    const auto found = band();
    return found ? found->name : QString();
}

QVariantList KidLessonsViewModel::subjects() const {
    QVariantList rows;
    if (!port_ || !port_->bundle()) return rows;
    const QString line = texts().text("kidLessonsSubjectLine");
    for (const Subject& subject : port_->bundle()->subjects()) {
        rows.append(QVariantMap{{QStringLiteral("id"), subject.id},
                                {QStringLiteral("name"), subject.name},
                                {QStringLiteral("icon"), subject.icon},
                                {QStringLiteral("tint"), subject.tint},
                                {QStringLiteral("line"), line}});
    }
    return rows;
}

QVariantList KidLessonsViewModel::lessons() const {
    QVariantList rows;
    const auto subject = selectedSubject();
    const auto found = band();
    if (!subject || !found || !port_->events()) return rows;
    const QList<Lesson> siblings = port_->bundle()->lessonsFor(subject->id, found->id);
    const QDateTime now = port_->now();
    for (const Lesson& lesson : siblings) {
        const LessonAvailability availability = lessonAvailabilityOf(lesson, siblings, *port_->events(), now);
        const bool open =
            std::holds_alternative<LessonAvailable>(availability) || std::holds_alternative<LessonRedo>(availability);
        const QString status = lessonStatus(availability);
        rows.append(QVariantMap{{QStringLiteral("id"), lesson.id},
                                {QStringLiteral("title"), lesson.title},
                                {QStringLiteral("status"), status},
                                {QStringLiteral("open"), open},
                                {QStringLiteral("tint"), subject->tint},
                                {QStringLiteral("semantics"), lesson.title + QStringLiteral(". ") + status}});
    }
    return rows;
}

void KidLessonsViewModel::selectSubject(const QString& id) {
    selected_ = id;
    emit changed();
}

void KidLessonsViewModel::clearSelection() {
    selected_.clear();
    emit changed();
}

// --- lesson player ---------------------------------------------------------------

KidLessonViewModel::KidLessonViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidLessonViewModel::changed);
}

void KidLessonViewModel::setPort(KidHomePort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) {
        connect(port_, &KidHomePort::changed, this, [this] {
            syncRun();
            emit changed();
        });
    }
    syncRun();
    emit changed();
}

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

void KidLessonViewModel::syncRun() {
    const auto found = lesson();
    if (!found || runLessonId_ == found->id) return;
    run_ = std::make_unique<QuizSession>(*found);
    runLessonId_ = found->id;
    outcome_.reset();
}

const Question* KidLessonViewModel::current() const {
    if (!run_ || run_->isFinished()) return nullptr;
    return &run_->items().at(run_->currentIndex());
}

QString KidLessonViewModel::state() const {
    if (!port_ || !port_->bundle()) {
        return port_ && port_->contentFailed() ? QStringLiteral("failed") : QStringLiteral("loading");
    }
    if (!lesson()) return QStringLiteral("missing");
    return run_ && run_->isFinished() ? QStringLiteral("result") : QStringLiteral("question");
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

int KidLessonViewModel::stepCount() const { return run_ ? static_cast<int>(run_->items().size()) : 0; }

int KidLessonViewModel::stepIndex() const { return run_ ? static_cast<int>(run_->currentIndex()) : 0; }

QVariantList KidLessonViewModel::stepResults() const {
    QVariantList results;
    if (!run_) return results;
    for (const QuizReviewItem& item : run_->review()) results.append(item.chosen == item.question.answer);
    return results;
}

QString KidLessonViewModel::counter() const {
    return texts().format("kidLessonCounter", {QString::number(stepIndex() + 1), QString::number(stepCount())});
}

QString KidLessonViewModel::prompt() const {
    const Question* question = current();
    return question ? question->prompt : QString();
}

QVariantList KidLessonViewModel::options() const {
    QVariantList rows;
    const Question* question = current();
    if (!question) return rows;
    const auto chosen = run_->selectedOption();
    for (int i = 0; i < question->options.size(); ++i) {
        rows.append(QVariantMap{{QStringLiteral("letter"), QString(QChar(u'A' + i))},
                                {QStringLiteral("text"), question->options.at(i)},
                                {QStringLiteral("right"), i == question->answer},
                                {QStringLiteral("chosen"), chosen == i}});
    }
    return rows;
}

QString KidLessonViewModel::guidance() const {
    const Question* question = current();
    if (!question) return QString();
    const auto chosen = run_->selectedOption();
    if (!chosen) return texts().text("kidLessonPick");
    return texts().format(*chosen == question->answer ? "kidRight" : "kidLessonAlmost", {question->explanation});
}

QString KidLessonViewModel::guidanceTone() const {
    const Question* question = current();
    const auto chosen = question ? run_->selectedOption() : std::nullopt;
    if (!chosen) return QStringLiteral("muted");
    return *chosen == question->answer ? QStringLiteral("success") : QStringLiteral("warning");
}

QString KidLessonViewModel::nextLabel() const {
    const bool last = run_ && run_->currentIndex() + 1 >= run_->items().size();
    return texts().text(last ? "kidSeeResult" : "kidLessonNext");
}

QString KidLessonViewModel::score() const {
    return run_ ? QStringLiteral("%1/%2").arg(run_->correctCount()).arg(run_->items().size()) : QString();
}

bool KidLessonViewModel::earned() const { return outcome_ && std::holds_alternative<KidEarned>(*outcome_); }

QString KidLessonViewModel::heading() const {
    if (!run_) return QString();
    const int correct = run_->correctCount();
    if (correct == run_->items().size()) return texts().text("kidLessonFive");
    if (correct < kid_economy::kLessonHighFrom) return texts().text("kidLessonReview");
    return texts().text("kidLessonDone");
}

QString KidLessonViewModel::outcomeText() const {
    return saving_ ? QString() : kidEarnMessage(texts(), outcome_, KidEarnKind::lesson);
}

QVariantList KidLessonViewModel::review() const {
    QVariantList rows;
    if (!run_) return rows;
    for (const QuizReviewItem& item : run_->review()) {
        rows.append(QVariantMap{
            {QStringLiteral("right"), item.chosen == item.question.answer},
            {QStringLiteral("prompt"), item.question.prompt},
            {QStringLiteral("answer"),
             texts().format("kidLessonAnswer", {item.question.options.value(item.question.answer)})}});
    }
    return rows;
}

void KidLessonViewModel::answer(int option) {
    if (!run_ || run_->isFinished() || run_->answeredCurrent()) return;
    run_->answer(option);
    emit changed();
}

void KidLessonViewModel::next() {
    if (!run_ || !run_->answeredCurrent()) return;
    run_->next();
    if (run_->isFinished()) {
        const auto found = lesson();
        if (found) {
            saving_ = true;
            [](QCoro::Task<void> task) -> QCoro::Task<void> {
                try {
                    co_await std::move(task);
                } catch (...) {
                }
            }(recordAsync(*found, run_->correctCount()));
        }
    }
    emit changed();
}

void KidLessonViewModel::redo() {
    const auto found = lesson();
    if (!found) return;
    run_ = std::make_unique<QuizSession>(*found);
    outcome_.reset();
    ++generation_;
    emit changed();
}

// A failure records nothing here: the result shows the not-saved text.
QCoro::Task<void> KidLessonViewModel::recordAsync(Lesson lesson, int correct) {
    QPointer<KidLessonViewModel> self(this);
    QPointer<KidHomePort> port(port_);
    const int generation = generation_;
    std::optional<KidEarnOutcome> outcome;
    try {
        if (port) {
            auto recording = port->completeLesson(correct, std::move(lesson));
            outcome = co_await std::move(recording);
        }
    } catch (...) {
    }
    if (!self) co_return;
    saving_ = false;
    if (generation == generation_) outcome_ = outcome;
    emit changed();
}

}  // namespace murvello
