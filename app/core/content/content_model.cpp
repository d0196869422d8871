/*
 * Implements the lookups of a parsed bundle, the tables between enums and their words, and the
 * daily choice of game rounds. Lookups scan in stored order and return copies, except deck(),
 * which returns a reference into the bundle. The daily choice keeps no state: it is computed
 * afresh from the game id, the day and the number of rounds.
 */
#include "core/content/content_model.h"

#include <QByteArray>

#include <cstdint>
#include <stdexcept>

#include "core/state/errors.h"

namespace murvello {

namespace {

// A value without a row gives an empty string and no compile error, so a new enumerator needs its
// row added by hand.
template <class E, std::size_t N>
QString wordOf(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [v, word] : table) {
        if (v == value) return QString::fromLatin1(word);
    }
    return {};
}

// The match is exact and case-sensitive: "Facil" gives none.
template <class E, std::size_t N>
std::optional<E> parseWord(const std::array<std::pair<E, const char*>, N>& table, QStringView text) {
    for (const auto& [v, word] : table) {
        if (text == QLatin1String(word)) return v;
    }
    return std::nullopt;
}

// The parser matches these words against the package files, so renaming one makes existing
// packages fail.
constexpr std::array<std::pair<GameLevel, const char*>, 3> kLevels{{
    {GameLevel::easy, "facil"},
    {GameLevel::medium, "medio"},
    {GameLevel::hard, "dificil"},
}};
// These words are also the keys under "curiosities" in the catalog.
constexpr std::array<std::pair<CuriosityRole, const char*>, 3> kRoles{{
    {CuriosityRole::own, "own"},
    {CuriosityRole::resp, "resp"},
    {CuriosityRole::kid, "kid"},
}};
constexpr std::array<std::pair<ContentPlatform, const char*>, 2> kPlatforms{{
    {ContentPlatform::android, "android"},
    {ContentPlatform::windows, "windows"},
}};

}  // namespace

QString wireWord(GameLevel level) { return wordOf(kLevels, level); }
std::optional<GameLevel> parseGameLevel(QStringView text) { return parseWord(kLevels, text); }
QString wireWord(CuriosityRole role) { return wordOf(kRoles, role); }
std::optional<CuriosityRole> parseCuriosityRole(QStringView text) { return parseWord(kRoles, text); }
QString wireWord(ContentPlatform platform) { return wordOf(kPlatforms, platform); }
std::optional<ContentPlatform> parseContentPlatform(QStringView text) { return parseWord(kPlatforms, text); }

int badgeTarget(const BadgeRule& rule) {
    // Compiles only while every alternative has a count, so a badge rule without one is caught at
    // build time.
    return std::visit([](const auto& r) { return r.count; }, rule);
}

ContentBundle::ContentBundle(QString package, int version, QList<GradeBand> bands, QList<Subject> subjects,
                             LessonLists lessons, QList<Game> games, QList<Mission> missions,
                             QList<Badge> badges, std::map<CuriosityRole, CuriosityDeck> decks)
    : package_(std::move(package)),
      version_(version),
      bands_(std::move(bands)),
      subjects_(std::move(subjects)),
      lessons_(std::move(lessons)),
      games_(std::move(games)),
      missions_(std::move(missions)),
      badges_(std::move(badges)),
      decks_(std::move(decks)) {}

// "mat" and "b1" give "mat|b1". The parser's id form has no '|', so two pairs cannot share a key.
QString ContentBundle::lessonsKey(const QString& subjectId, const QString& bandId) {
    return subjectId + QLatin1Char('|') + bandId;
}

// In a parsed bundle each grade from 1 to 9 belongs to exactly one band, so the first hit is the
// only one.
std::optional<GradeBand> ContentBundle::bandForGrade(int grade) const {
    for (const auto& band : bands_) {
        if (band.grades.contains(grade)) return band;
    }
    return std::nullopt;
}

QList<Lesson> ContentBundle::lessonsFor(const QString& subjectId, const QString& bandId) const {
    const QString key = lessonsKey(subjectId, bandId);
    for (const auto& [k, list] : lessons_) {
        if (k == key) return list;
    }
    return {};
}

std::optional<Subject> ContentBundle::subject(const QString& id) const {
    for (const auto& s : subjects_) {
        if (s.id == id) return s;
    }
    return std::nullopt;
}

std::optional<Game> ContentBundle::game(const QString& id) const {
    for (const auto& g : games_) {
        if (g.id == id) return g;
    }
    return std::nullopt;
}

// The id alone does not say which list to open here, so all of them are scanned; parsed lesson ids
// are unique across lists.
std::optional<Lesson> ContentBundle::lesson(const QString& id) const {
    for (const auto& [key, list] : lessons_) {
        for (const auto& l : list) {
            if (l.id == id) return l;
        }
    }
    return std::nullopt;
}

// The reference is valid only as long as the bundle lives.
const CuriosityDeck& ContentBundle::deck(CuriosityRole role) const {
    auto it = decks_.find(role);
    if (it == decks_.end()) throw std::logic_error("content bundle without the deck of " + wireWord(role).toStdString());
    return it->second;
}

// An FNV-1a hash of "day|game" seeds a xorshift generator that drives a partial Fisher-Yates
// shuffle. It is written out because std::shuffle may give different orders on different standard
// libraries; changing a constant or the order of steps changes every day's rounds.
std::vector<int> dailyRoundIndexes(const QString& gameId, const QString& dayKey, int count) {
    std::vector<int> indexes(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) indexes[static_cast<std::size_t>(i)] = i;
    const int n = count < 5 ? count : 5;

    std::uint32_t x = 0x811c9dc5u;
    const QByteArray seed = (dayKey + QLatin1Char('|') + gameId).toUtf8();
    for (char c : seed) {
        // The cast stops bytes from 0x80 up being sign-extended where char is signed.
        x ^= static_cast<std::uint8_t>(c);
        x *= 16777619u;
    }
    // Xorshift never leaves zero, and a zero state would pick offset 0 each time and shuffle
    // nothing.
    if (x == 0) x = 0x9e3779b9u;

    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // With count 15 and i = 4, c is 0 to 10 and the swap reaches positions 4 to 14. Positions
        // before i stay fixed, so no index is drawn twice.
        const auto c = static_cast<int>(x % static_cast<std::uint32_t>(count - i));
        std::swap(indexes[static_cast<std::size_t>(i)], indexes[static_cast<std::size_t>(i + c)]);
    }
    // A count of 3 keeps all three indexes, in shuffled order.
    indexes.resize(static_cast<std::size_t>(n));
    return indexes;
}

QList<GameRound> ContentBundle::dailyRounds(const QString& gameId, const QString& dayKey) const {
    const auto found = game(gameId);
    if (!found) throw ArgumentError(QStringLiteral("gameId"), QStringLiteral("jogo desconhecido"), gameId);
    QList<GameRound> out;
    for (int index : dailyRoundIndexes(gameId, dayKey, static_cast<int>(found->rounds.size()))) {
        out.append(found->rounds.at(index));
    }
    return out;
}

}  // namespace murvello
