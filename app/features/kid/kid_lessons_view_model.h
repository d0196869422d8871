#pragma once

// The lessons tab and the lesson player. The tab offers the content's
// subjects for the child's grade band, then the chosen subject's lessons with
// whether each pays, is free to redo, waits for the one before it or opens
// at a later time. The player runs one lesson as a quiz and records the
// finished run with the coin economy.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/content/play_sessions.h"
#include "features/kid/kid_home_port.h"
#include "ui/value_rows_model.h"
#include "features/kid/kid_play_run.h"

namespace murvello {

class KidLessonsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString bandName READ bandName NOTIFY changed)
    // {id, name, icon, tint, line}.
    Q_PROPERTY(murvello::ValueRowsModel* subjects READ subjects CONSTANT)
    Q_PROPERTY(bool lessonsLoading READ lessonsLoading NOTIFY changed)
    // {id, title, status, open, tint, semantics}.
    Q_PROPERTY(murvello::ValueRowsModel* lessons READ lessons CONSTANT)

public:
    // NoBand: the child's grade has no band of the content.
    enum class State { Failed, Loading, NoBand, Subjects, Lessons };
    Q_ENUM(State)

    explicit KidLessonsViewModel(QObject* parent = nullptr);

    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);

    State state() const;
    QString title() const;
    QString subtitle() const;
    bool hasSelection() const { return selectedSubject().has_value(); }
    QString bandName() const;
    ValueRowsModel* subjects() { return &subjects_; }
    bool lessonsLoading() const { return !port_ || !port_->events(); }
    ValueRowsModel* lessons() { return &lessons_; }

    Q_INVOKABLE void selectSubject(const QString& id);
    Q_INVOKABLE void clearSelection();
    // After the content failed: reads it again.
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    void refresh();
    std::optional<GradeBand> band() const;
    std::optional<Subject> selectedSubject() const;
    std::vector<ValueRow> subjectRows() const;
    std::vector<ValueRow> lessonRows() const;

    QPointer<KidHomePort> port_;
    QString selected_;
    ValueRowsModel subjects_{{"id", "name", "icon", "tint", "line"}};
    ValueRowsModel lessons_{{"id", "title", "status", "open", "tint", "semantics"}};
};

class KidLessonViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString lessonId READ lessonId WRITE setLessonId NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY changed)
    // {state} per step: right, wrong, current or ahead.
    Q_PROPERTY(murvello::ValueRowsModel* steps READ steps CONSTANT)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
    // {letter, text, right, chosen}.
    Q_PROPERTY(murvello::ValueRowsModel* options READ options CONSTANT)
    Q_PROPERTY(bool answered READ answered NOTIFY changed)
    Q_PROPERTY(QString guidance READ guidance NOTIFY changed)
    // "muted", "success" or "warning".
    Q_PROPERTY(QString guidanceTone READ guidanceTone NOTIFY changed)
    Q_PROPERTY(QString nextLabel READ nextLabel NOTIFY changed)
    Q_PROPERTY(QString score READ score NOTIFY changed)
    Q_PROPERTY(bool earned READ earned NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)
    // {right, prompt, answer}.
    Q_PROPERTY(murvello::ValueRowsModel* review READ review CONSTANT)

public:
    // Missing: the content has no lesson of that id.
    enum class State { Failed, Loading, Missing, Question, Result };
    Q_ENUM(State)

    explicit KidLessonViewModel(QObject* parent = nullptr);

    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);
    QString lessonId() const { return lessonId_; }
    void setLessonId(const QString& id);

    State state() const;
    QString title() const;
    QString subtitle() const;
    int stepCount() const { return play_.stepCount(); }
    int stepIndex() const { return play_.stepIndex(); }
    ValueRowsModel* steps() { return &steps_; }
    QString counter() const;
    QString prompt() const;
    ValueRowsModel* options() { return &options_; }
    bool answered() const { return play_.answered(); }
    QString guidance() const;
    QString guidanceTone() const { return play_.guidanceTone(); }
    QString nextLabel() const;
    QString score() const { return play_.score(); }
    bool earned() const { return play_.earned(); }
    QString heading() const;
    bool saving() const { return play_.saving(); }
    QString outcomeText() const;
    ValueRowsModel* review() { return &review_; }

    Q_INVOKABLE void answer(int option);
    Q_INVOKABLE void next();
    Q_INVOKABLE void redo();

    // After the content failed: reads it again.
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    std::optional<Lesson> lesson() const;
    // The run of the lesson shown: kept while the lesson id stays the same.
    void syncRun();
    void refreshLists();
    std::vector<ValueRow> optionRows() const;
    std::vector<ValueRow> reviewRows() const;

    QPointer<KidHomePort> port_;
    QString lessonId_;
    KidPlayRun<QuizSession> play_;
    std::optional<QString> runLessonId_;
    ValueRowsModel steps_{{"state"}};
    ValueRowsModel options_{{"letter", "text", "right", "chosen"}};
    ValueRowsModel review_{{"right", "prompt", "answer"}};
};

}  // namespace murvello
