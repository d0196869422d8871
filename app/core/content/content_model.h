#pragma once

// One parsed learning-content package: grade bands, subjects with their
// lessons, quiz games, missions, badges and the curiosity decks shown by the
// onboarding. Built once by the parser and never changed afterwards; a newer
// package replaces the whole bundle.
//
// Depends on QtCore only, so that the parser can be fuzzed without the GUI.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace murvello {

enum class GameLevel { easy, medium, hard };
// "facil", "medio", "dificil".
QString wireWord(GameLevel level);
// The level whose wire word equals the text exactly, or none.
std::optional<GameLevel> parseGameLevel(QStringView text);

enum class CuriosityRole { own, resp, kid };
QString wireWord(CuriosityRole role);
std::optional<CuriosityRole> parseCuriosityRole(QStringView text);
constexpr std::array<CuriosityRole, 3> kCuriosityRoles{CuriosityRole::own, CuriosityRole::resp, CuriosityRole::kid};

enum class ContentPlatform { android, windows };
QString wireWord(ContentPlatform platform);
std::optional<ContentPlatform> parseContentPlatform(QStringView text);

struct GradeBand {
    QString id;
    QString name;
    QList<int> grades;
    bool operator==(const GradeBand&) const = default;
};

struct Subject {
    QString id;
    QString name;
    QString icon;
    QString tint;
    bool operator==(const Subject&) const = default;
};

struct Question {
    QString id;
    QString prompt;
    QStringList options;
    int answer = 0;
    QString explanation;
    bool operator==(const Question&) const = default;
};

struct Lesson {
    QString id;
    QString subjectId;
    QString bandId;
    int number = 0;
    QString title;
    QList<Question> questions;
    bool operator==(const Lesson&) const = default;
};

struct GameRound {
    QString id;
    QStringList sequence;
    QStringList options;
    int answer = 0;
    QString explanation;
    bool operator==(const GameRound&) const = default;
};

struct Game {
    QString id;
    QString name;
    QString icon;
    QString levelLabel;
    QString description;
    QString prompt;
    QList<GameRound> rounds;
    bool operator==(const Game&) const = default;
};

struct LessonDoneRule {
    int count = 1;
    bool operator==(const LessonDoneRule&) const = default;
};
struct GameRoundsCorrectRule {
    int count = 1;
    bool operator==(const GameRoundsCorrectRule&) const = default;
};
struct HourWithoutSocialRule {
    int hours = 1;
    int fromHour = 0;
    int toHour = 24;
    bool operator==(const HourWithoutSocialRule&) const = default;
};
using MissionRule = std::variant<LessonDoneRule, GameRoundsCorrectRule, HourWithoutSocialRule>;

struct Mission {
    QString id;
    QString title;
    int rewardMinutes = 5;
    MissionRule rule;
    std::set<ContentPlatform> platforms;

    bool availableOn(ContentPlatform platform) const { return platforms.count(platform) != 0; }
    bool operator==(const Mission&) const = default;
};

struct LessonsCompletedRule {
    int count = 1;
    bool operator==(const LessonsCompletedRule&) const = default;
};
struct PerfectLessonsRule {
    int count = 1;
    bool operator==(const PerfectLessonsRule&) const = default;
};
struct GamesWonRule {
    int count = 1;
    bool operator==(const GamesWonRule&) const = default;
};
struct StreakDaysRule {
    int count = 1;
    bool operator==(const StreakDaysRule&) const = default;
};
struct SubjectLessonsCompletedRule {
    int count = 1;
    QString subjectId;
    bool operator==(const SubjectLessonsCompletedRule&) const = default;
};
struct QuietNightsRule {
    int count = 1;
    int fromHour = 0;
    int toHour = 24;
    bool operator==(const QuietNightsRule&) const = default;
};
using BadgeRule = std::variant<LessonsCompletedRule, PerfectLessonsRule, GamesWonRule, StreakDaysRule,
                               SubjectLessonsCompletedRule, QuietNightsRule>;
// The count every badge rule carries: the badge's target.
int badgeTarget(const BadgeRule& rule);

struct Badge {
    QString id;
    QString name;
    QString icon;
    BadgeRule rule;
    std::set<ContentPlatform> platforms;
    bool operator==(const Badge&) const = default;
};

struct SourceRef {
    QString label;
    bool operator==(const SourceRef&) const = default;
};

struct CuriositySlide {
    QString id;
    QString tag;
    QString icon;
    QString stat;
    QString statLabel;
    QString title;
    QString body;
    QString swap;
    QList<SourceRef> sources;
    bool operator==(const CuriositySlide&) const = default;
};

struct CuriosityDeck {
    QList<CuriositySlide> slides;
    bool operator==(const CuriosityDeck&) const = default;
};

class ContentBundle {
public:
    // Lesson lists keyed by lessonsKey, in the order the parser met them.
    using LessonLists = std::vector<std::pair<QString, QList<Lesson>>>;

    ContentBundle(QString package, int version, QList<GradeBand> bands, QList<Subject> subjects,
                  LessonLists lessons, QList<Game> games, QList<Mission> missions, QList<Badge> badges,
                  std::map<CuriosityRole, CuriosityDeck> decks);

    const QString& package() const { return package_; }
    int version() const { return version_; }
    const QList<GradeBand>& bands() const { return bands_; }
    const QList<Subject>& subjects() const { return subjects_; }
    const LessonLists& lessons() const { return lessons_; }
    const QList<Game>& games() const { return games_; }
    const QList<Mission>& missions() const { return missions_; }
    const QList<Badge>& badges() const { return badges_; }
    const std::map<CuriosityRole, CuriosityDeck>& decks() const { return decks_; }

    static QString lessonsKey(const QString& subjectId, const QString& bandId);

    std::optional<GradeBand> bandForGrade(int grade) const;
    // Never none: an empty list when the pair has no lessons.
    QList<Lesson> lessonsFor(const QString& subjectId, const QString& bandId) const;
    std::optional<Subject> subject(const QString& id) const;
    std::optional<Game> game(const QString& id) const;
    std::optional<Lesson> lesson(const QString& id) const;
    // A parsed bundle has every role's deck; asking for a missing one throws
    // std::logic_error.
    const CuriosityDeck& deck(CuriosityRole role) const;

    // The same five rounds of a game for every child on a given local day
    // (YYYY-MM-DD); an unknown game id throws ArgumentError naming "gameId".
    QList<GameRound> dailyRounds(const QString& gameId, const QString& dayKey) const;

    bool operator==(const ContentBundle&) const = default;

private:
    QString package_;
    int version_;
    QList<GradeBand> bands_;
    QList<Subject> subjects_;
    LessonLists lessons_;
    QList<Game> games_;
    QList<Mission> missions_;
    QList<Badge> badges_;
    std::map<CuriosityRole, CuriosityDeck> decks_;
};

using ContentBundlePtr = std::shared_ptr<const ContentBundle>;

// The index order of the daily rounds, exposed for the fixed vectors: the first
// min(5, count) entries of the day's shuffle of 0..count-1.
std::vector<int> dailyRoundIndexes(const QString& gameId, const QString& dayKey, int count);

}  // namespace murvello
