#pragma once

// The kid home: the greeting header, the coin card with its trade, the
// badges, the week summary, the grade's subjects and the tip, and the notice shown before any
// parental rule set arrives. Everything is recomputed from the port.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "features/kid/kid_home_port.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {

class KidHomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidHomePort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString greeting READ greeting NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY changed)
    Q_PROPERTY(bool hasStreak READ hasStreak NOTIFY changed)
    Q_PROPERTY(int streak READ streak NOTIFY changed)
    Q_PROPERTY(QString streakLabel READ streakLabel NOTIFY changed)
    Q_PROPERTY(QString coinsFigure READ coinsFigure NOTIFY changed)
    Q_PROPERTY(double coinsFraction READ coinsFraction NOTIFY changed)
    Q_PROPERTY(QString coinsSemantics READ coinsSemantics NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool tradeEnabled READ tradeEnabled NOTIFY changed)
    // False where trading cannot work at all (this computer): no button.
    Q_PROPERTY(bool tradeVisible READ tradeVisible NOTIFY changed)
    Q_PROPERTY(QString tradeHint READ tradeHint NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool showNoRules READ showNoRules NOTIFY changed)
    // Four stats of {value, label, caption}.
    Q_PROPERTY(murvello::ValueRowsModel* weekStats READ weekStats CONSTANT)
    Q_PROPERTY(bool showSubjects READ showSubjects NOTIFY changed)
    Q_PROPERTY(QString subjectsLabel READ subjectsLabel NOTIFY changed)
    Q_PROPERTY(QString subjectsTotal READ subjectsTotal NOTIFY changed)
    // Rows of {name, icon, tint, trailing, semantics}; none while the subjects are not shown.
    Q_PROPERTY(murvello::ValueRowsModel* subjects READ subjects CONSTANT)
    Q_PROPERTY(QString tip READ tip NOTIFY changed)
    Q_PROPERTY(SectionState missionsState READ missionsState NOTIFY changed)
    // Rows of {title, subtitle, earned, pill}.
    Q_PROPERTY(murvello::ValueRowsModel* missions READ missions CONSTANT)
    // False while the badges load (also after a failure).
    Q_PROPERTY(bool badgesReady READ badgesReady NOTIFY changed)
    // Failed: the learning content could not be read.
    Q_PROPERTY(SectionState badgesState READ badgesState NOTIFY changed)
    Q_PROPERTY(QString badgesCount READ badgesCount NOTIFY changed)
    // Tiles of {name, icon, status, earned, semantics}.
    Q_PROPERTY(murvello::ValueRowsModel* badges READ badges CONSTANT)

public:
    // The quests' and the badges' sections each.
    enum class SectionState { Loading, Failed, Ready };
    Q_ENUM(SectionState)

    explicit KidHomeViewModel(QObject* parent = nullptr);

    KidHomePort* port() const { return port_; }
    void setPort(KidHomePort* port);

    QString greeting() const;
    QString subtitle() const;
    QString avatarLetter() const;
    bool hasStreak() const { return streakValue().has_value(); }
    int streak() const { return streakValue().value_or(0); }
    QString streakLabel() const;
    QString coinsFigure() const;
    double coinsFraction() const;
    QString coinsSemantics() const;
    QString statusLine() const;
    bool tradeEnabled() const;
    bool tradeVisible() const;
    QString tradeHint() const;
    bool busy() const { return operation_.busy(); }
    bool showNoRules() const;
    ValueRowsModel* weekStats() { return &weekStats_; }
    bool showSubjects() const { return subjectProgress().has_value(); }
    QString subjectsLabel() const;
    QString subjectsTotal() const;
    ValueRowsModel* subjects() { return &subjects_; }
    QString tip() const;
    SectionState missionsState() const;
    ValueRowsModel* missions() { return &missions_; }
    bool badgesReady() const { return port_ && port_->badges().has_value(); }
    SectionState badgesState() const;
    QString badgesCount() const;
    ValueRowsModel* badges() { return &badges_; }

    Q_INVOKABLE void trade();
    // After the missions or the badges failed: reads the learning content again.
    Q_INVOKABLE void retryContent();
    QCoro::Task<void> tradeAsync();

signals:
    void changed();
    void message(const QString& text);

private:
    // The lists again from the port, row by row, then the rest of the screen.
    void refresh();
    std::vector<ValueRow> weekStatRows() const;
    std::vector<ValueRow> subjectRows() const;
    std::vector<ValueRow> missionRows() const;
    std::vector<ValueRow> badgeRows() const;
    std::optional<int> streakValue() const;
    std::optional<QList<SubjectProgress>> subjectProgress() const;

    QPointer<KidHomePort> port_;
    ui::Operation operation_{this, [this] { emit changed(); }};
    ValueRowsModel weekStats_{{"value", "label", "caption"}};
    ValueRowsModel subjects_{{"name", "icon", "tint", "trailing", "semantics"}};
    ValueRowsModel missions_{{"title", "subtitle", "earned", "pill"}};
    ValueRowsModel badges_{{"name", "icon", "status", "earned", "semantics"}};
};

}  // namespace murvello
