/*
 * Turns the JSON files of a package into a ContentBundle, refusing the whole package at the first
 * breach of the format. parseContentBundle checks the single-file form and its wrapper and passes
 * the files inside to a Parser, which walks from content.json to each file it names. Bands are
 * read before subjects and subjects before badges, because later files are checked against ids
 * gathered earlier. For packages kept as separate files, contentPathsNamedBy tells which to read
 * and decodeContentFile decodes each one.
 */
#include "core/content/content_parser.h"

#include <QUrl>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <set>

namespace murvello {

namespace {

using J = nlohmann::ordered_json;

// Being noreturn, it lets code after a failed check dereference the value without another branch;
// replacing the throw with a plain return would break those callers.
[[noreturn]] void fail(const QString& message) { throw ContentFormatException(message); }

QString q(const std::string& s) { return QString::fromStdString(s); }
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
QString num(std::int64_t n) { return QString::number(n); }

// Values other than texts and integers appear in messages in a bounded JSON
// form: a deeply nested value must not cost a deep recursion.
void renderInto(const J& v, int depth, std::string& out) {
    if (v.is_array() || v.is_object()) {
        // Containers open at depths 0 to 3 and are abbreviated at 4, so [[[[[1]]]]] is shown as
        // [[[[[...]]]]].
        if (depth >= 4) {
            out += v.is_array() ? "[...]" : "{...}";
            return;
        }
        out += v.is_array() ? '[' : '{';
        bool first = true;
        int shown = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            // The ninth element ends the output: the numbers 1 to 9 appear as
            // [1,2,3,4,5,6,7,8,...].
            if (++shown > 8) {
                out += "...";
                break;
            }
            // Wrapping the key in a JSON value gets it quoted and escaped. The replace handler
            // matters because dump would otherwise throw on invalid UTF-8 while an error message
            // is being built.
            if (v.is_object()) out += J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace) + ':';
            renderInto(*it, depth + 1, out);
        }
        out += v.is_array() ? ']' : '}';
        return;
    }
    out += v.dump(-1, ' ', false, J::error_handler_t::replace);
}

// An absent member and a JSON null both read as null. Texts come back without quotes, which
// callers add where they want them.
QString valueText(const J* v) {
    if (!v) return QStringLiteral("null");
    if (v->is_string()) return q(v->get_ref<const std::string&>());
    std::string out;
    renderInto(*v, 0, out);
    return q(out);
}

// The pointer leads into obj and lives as long as it does. It is null only for an absent key; a
// key holding JSON null gives a valid pointer, so callers still check the type.
const J* member(const J& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Trims the decoded text, so Unicode spaces count as blank too.
bool isBlank(const std::string& s) { return q(s).trimmed().isEmpty(); }

// Groups of a-z and 0-9 joined by single hyphens: "frac-2" passes, while "-a", "a--b", "a-" and
// "A" do not.
bool isIdForm(const std::string& s) {
    if (s.empty()) return false;
    bool groupStarted = false;
    for (char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            groupStarted = true;
        } else if (c == '-') {
            // A hyphen must follow a group, which rules out a leading or doubled one.
            if (!groupStarted) return false;
            groupStarted = false;
        } else {
            return false;
        }
    }
    // False after a trailing hyphen, since the group it announced never began.
    return groupStarted;
}

// An integer as written: no fraction, no exponent. Out of the int range counts
// as out of bounds.
std::optional<std::int64_t> integerOf(const J* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    // Unsigned values are compared in their own type; read as signed, one above the 64-bit signed
    // range would become negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    const auto i = v->get<std::int64_t>();
    if (i > INT_MAX || i < INT_MIN) return std::nullopt;
    return i;
}

bool isHttpsWithHost(const std::string& text) {
    const QUrl url(q(text), QUrl::StrictMode);
    // The host is tested separately because "https:/x" has the right scheme and still names no
    // server.
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

// Holds the state of one pass and serves for one run() only: a second would find every id already
// in seen_ and report it as repeated. The files are borrowed and must outlive the object.
class Parser {
public:
    explicit Parser(const J& files) : files_(files) {
        if (!files_.is_object()) fail(QStringLiteral("os arquivos do pacote precisam ser um objeto JSON"));
    }

    // The bundle is returned only after the last check, so a caller never receives part of a
    // package.
    ContentBundle run() {
        const std::string catalogPath = "content.json";
        const J& cat = readFile(catalogPath);
        header(cat, catalogPath, "catalog");
        const QString ctx = QStringLiteral("content.json");

        const QString package = text(cat, "package", ctx);
        if (!isIdForm(package.toStdString())) {
            fail(QStringLiteral("content.json: pacote %1 fora do formato").arg(quoted(package)));
        }
        // No upper bound is given, yet integerOf still limits the version to the int range.
        const int version = integer(cat, "version", ctx, 1, std::nullopt);
        const QString locale = text(cat, "locale", ctx);
        if (locale != QLatin1String("pt-BR")) {
            fail(QStringLiteral("content.json: idioma %1; o conteúdo é só pt-BR").arg(quoted(locale)));
        }

        // First of the lists, because each lesson file is checked against bands_.
        readBands(cat);

        const J& subjects = list(cat, "subjects", ctx, 1);
        for (const J& entry : subjects) readSubject(entry);

        const J& games = list(cat, "games", ctx, 1);
        for (const J& entry : games) readGameEntry(entry);

        const QString missionsPath = text(cat, "missions", ctx);
        readMissions(missionsPath.toStdString());
        // Follows the subjects, since a badge rule may name one of them.
        const QString badgesPath = text(cat, "badges", ctx);
        readBadges(badgesPath.toStdString());

        const J* curiosities = member(cat, "curiosities");
        const J& decksObj = object(curiosities, QStringLiteral("content.json: curiosities"));
        // The paths are gathered before a deck is opened, so a missing role is reported ahead of
        // faults inside another role's deck.
        std::map<CuriosityRole, std::string> deckPaths;
        for (CuriosityRole role : kCuriosityRoles) {
            // The temporary byte array behind the pointer lives until the end of this statement,
            // which is long enough for the lookup.
            const J* path = member(decksObj, wireWord(role).toUtf8().constData());
            if (!path || !path->is_string()) {
                fail(QStringLiteral("content.json: falta o baralho %1").arg(quoted(wireWord(role))));
            }
            deckPaths[role] = path->get<std::string>();
        }
        std::map<CuriosityRole, CuriosityDeck> decks;
        for (CuriosityRole role : kCuriosityRoles) decks[role] = readDeck(deckPaths[role], role);

        ContentBundle bundle(package, version, bands_, subjects_, lessons_, games_, missions_, badges_,
                             std::move(decks));

        // A file that no reader asked for fails the package. All such names are collected first,
        // so one message lists them together.
        QStringList unused;
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if (!used_.count(it.key())) unused << q(it.key());
        }
        if (!unused.isEmpty()) fail(QStringLiteral("arquivo(s) fora do catálogo: ") + unused.join(QStringLiteral(", ")));
        return bundle;
    }

private:
    const J& readFile(const std::string& path) {
        auto it = files_.find(path);
        if (it == files_.end()) fail(QStringLiteral("falta o arquivo ") + q(path));
        // Recorded here and nowhere else, so a file opened without readFile would be reported as
        // outside the catalog.
        used_.insert(path);
        if (!it->is_object()) fail(q(path) + QStringLiteral(" precisa ser um objeto JSON"));
        return *it;
    }

    // Takes a pointer so that the result of member() can be passed straight in; absent and wrongly
    // typed values then fail alike.
    static const J& object(const J* v, const QString& name) {
        if (!v || !v->is_object()) fail(name + QStringLiteral(" precisa ser um objeto JSON"));
        return *v;
    }

    static void header(const J& file, const std::string& path, const char* kind) {
        const J* schema = member(file, "schema_version");
        // An empty optional differs from 1, so a missing schema_version, "1" and 1.0 are refused
        // as well as 2.
        if (integerOf(schema) != 1) {
            fail(QStringLiteral("%1: schema_version %2; este app lê só a 1").arg(q(path), valueText(schema)));
        }
        const J* k = member(file, "kind");
        if (!k || !k->is_string() || k->get_ref<const std::string&>() != kind) {
            fail(QStringLiteral("%1: kind %2, esperado %3").arg(q(path), quoted(valueText(k)), quoted(QLatin1String(kind))));
        }
    }

    // The text is returned as written: blanks around it are kept, and only a wholly blank one is
    // refused.
    static QString text(const J& obj, const char* key, const QString& ctx) {
        const J* v = member(obj, key);
        if (!v || !v->is_string() || isBlank(v->get_ref<const std::string&>())) {
            fail(QStringLiteral("%1: %2 precisa ser texto").arg(ctx, quoted(QLatin1String(key))));
        }
        return q(v->get_ref<const std::string&>());
    }

    static int integer(const J& obj, const char* key, const QString& ctx, std::optional<std::int64_t> min,
                       std::optional<std::int64_t> max) {
        const auto value = integerOf(member(obj, key));
        // Both bounds are inclusive.
        if (!value || (min && *value < *min) || (max && *value > *max)) {
            // With bounds 0 and 3 the message ends in "precisa ser inteiro de 0 até 3"; an open
            // bound is left out.
            QString message = QStringLiteral("%1: %2 precisa ser inteiro").arg(ctx, quoted(QLatin1String(key)));
            if (min) message += QStringLiteral(" de ") + num(*min);
            if (max) message += QStringLiteral(" até ") + num(*max);
            fail(message);
        }
        // integerOf has already limited the value to the int range, so the cast loses nothing.
        return static_cast<int>(*value);
    }

    // Elements are not looked at; the caller checks the type of each one. The reference leads into
    // the parsed files.
    static const J& list(const J& obj, const char* key, const QString& ctx, std::size_t minimum) {
        const J* v = member(obj, key);
        if (!v || !v->is_array()) fail(QStringLiteral("%1: %2 precisa ser uma lista").arg(ctx, quoted(QLatin1String(key))));
        if (v->size() < minimum) fail(QStringLiteral("%1: %2 vazio").arg(ctx, quoted(QLatin1String(key))));
        return *v;
    }

    static const J& fixedList(const J& obj, const char* key, const QString& ctx, std::size_t exactly) {
        const J* v = member(obj, key);
        if (!v || !v->is_array()) fail(QStringLiteral("%1: %2 precisa ser uma lista").arg(ctx, quoted(QLatin1String(key))));
        if (v->size() != exactly) {
            fail(QStringLiteral("%1: %2 tem %3 item(ns); são exatamente %4")
                     .arg(ctx, quoted(QLatin1String(key)), num(static_cast<std::int64_t>(v->size())),
                          num(static_cast<std::int64_t>(exactly))));
        }
        return *v;
    }

    void unique(const QString& id, const QString& kind, const QString& ctx) {
        // The set is kept per kind and across files, so a subject and a game may share an id, but
        // two games may not.
        if (!seen_[kind].insert(id).second) {
            fail(QStringLiteral("%1: id de %2 %3 repetido").arg(ctx, kind, quoted(id)));
        }
    }

    // A free-standing id: text, in the id form, unique within its kind.
    QString id(const J& obj, const QString& ctx, const QString& kind) {
        const QString value = text(obj, "id", ctx);
        // The form is checked before uniqueness, so a malformed id is reported as such even when
        // repeated.
        if (!isIdForm(value.toStdString())) fail(QStringLiteral("%1: id de %2 %3 fora do formato").arg(ctx, kind, quoted(value)));
        unique(value, kind, ctx);
        return value;
    }

    static QStringList options(const J& obj, const QString& ctx) {
        // Exactly four, which is what makes 0 to 3 the valid range for every answer.
        const J& items = fixedList(obj, "options", ctx, 4);
        QStringList out;
        QStringList normalised;
        for (const J& item : items) {
            if (!item.is_string() || isBlank(item.get_ref<const std::string&>())) {
                fail(ctx + QStringLiteral(": alternativa vazia"));
            }
            const QString written = q(item.get_ref<const std::string&>());
            // Used for comparison only: "3  gatos" with two spaces repeats "3 gatos", while the
            // kept text stays as written. Case still distinguishes options.
            const QString norm = written.simplified();
            if (normalised.contains(norm)) fail(QStringLiteral("%1: alternativa %2 repetida").arg(ctx, quoted(written)));
            normalised << norm;
            out << written;
        }
        return out;
    }

    static std::set<ContentPlatform> platforms(const J& obj, const QString& ctx) {
        const J& items = list(obj, "platforms", ctx, 1);
        std::set<ContentPlatform> out;
        for (const J& item : items) {
            std::optional<ContentPlatform> platform;
            if (item.is_string()) platform = parseContentPlatform(q(item.get_ref<const std::string&>()));
            // A value that is no text, an unknown word and a repeated platform share this failure.
            // The order of the test matters, as an empty optional must not be dereferenced.
            if (!platform || !out.insert(*platform).second) {
                fail(QStringLiteral("%1: plataforma %2 inválida").arg(ctx, quoted(valueText(&item))));
            }
        }
        return out;
    }

    void readBands(const J& cat) {
        const J& bands = list(cat, "bands", QStringLiteral("content.json"), 1);
        // Maps each grade to the band that took it, so that a clash can name both: bands with
        // grades 1 to 3 and 3 to 5 collide on 3. Listing a grade twice within one band fails the
        // same way.
        std::map<std::int64_t, QString> claimed;
        for (const J& entry : bands) {
            const J& band = object(&entry, QStringLiteral("content.json: faixa"));
            const QString bandId = id(band, QStringLiteral("content.json: faixa"), QStringLiteral("faixa"));
            const QString ctx = QStringLiteral("content.json: faixa ") + bandId;
            const J& grades = list(band, "grades", ctx, 1);
            QList<int> kept;
            for (const J& grade : grades) {
                const auto value = integerOf(&grade);
                if (!value || *value < 1 || *value > 9) {
                    fail(QStringLiteral("%1 com série %2 fora de 1 a 9").arg(ctx, quoted(valueText(&grade))));
                }
                if (auto it = claimed.find(*value); it != claimed.end()) {
                    fail(QStringLiteral("content.json: série %1 em duas faixas (%2 e %3)").arg(num(*value), it->second, bandId));
                }
                claimed[*value] = bandId;
                kept << static_cast<int>(*value);
            }
            const QString name = text(band, "name", ctx);
            bands_.append(GradeBand{bandId, name, kept});
        }
        // Together with the clash check this puts every grade from 1 to 9 in exactly one band,
        // which bandForGrade relies on.
        for (int grade = 1; grade <= 9; ++grade) {
            if (!claimed.count(grade)) fail(QStringLiteral("content.json: série %1 sem faixa").arg(grade));
        }
    }

    void readSubject(const J& entry) {
        const J& subject = object(&entry, QStringLiteral("content.json: matéria"));
        const QString subjectId = id(subject, QStringLiteral("content.json: matéria"), QStringLiteral("matéria"));
        const QString ctx = QStringLiteral("content.json: matéria ") + subjectId;
        Subject s;
        s.id = subjectId;
        s.name = text(subject, "name", ctx);
        s.icon = text(subject, "icon", ctx);
        s.tint = text(subject, "tint", ctx);
        const QString file = text(subject, "file", ctx);
        subjects_.append(s);
        // Lessons are read at once, so lessons_ follows the catalog's subject order. A failure in
        // there throws and discards the subject with everything else.
        readLessonFile(file.toStdString(), subjectId);
    }

    void readLessonFile(const std::string& pathText, const QString& subjectId) {
        const QString path = q(pathText);
        const J& file = readFile(pathText);
        header(file, pathText, "lessons");
        const J* subject = member(file, "subject");
        // The file repeats its subject, which catches a catalog that has swapped the paths of two
        // subjects.
        if (!subject || !subject->is_string() || q(subject->get_ref<const std::string&>()) != subjectId) {
            fail(QStringLiteral("%1: matéria %2, o catálogo diz %3").arg(path, quoted(valueText(subject)), quoted(subjectId)));
        }
        const J& entries = list(file, "bands", path, 1);
        std::set<QString> present;
        for (const J& raw : entries) {
            const QString entryName = path + QStringLiteral(": faixa");
            const J& entry = object(&raw, entryName);
            const QString band = text(entry, "band", entryName);
            const bool known = std::any_of(bands_.begin(), bands_.end(), [&](const GradeBand& b) { return b.id == band; });
            // The short circuit keeps unknown bands out of present, so the set holds only ids from
            // bands_.
            if (!known || !present.insert(band).second) {
                fail(QStringLiteral("%1: faixa %2 desconhecida ou repetida").arg(path, quoted(band)));
            }
            const QString bandCtx = QStringLiteral("%1: faixa %2").arg(path, band);
            const J& lessons = fixedList(entry, "lessons", bandCtx, 5);
            QList<Lesson> kept;
            int n = 0;
            // The position counts from 1 because it becomes part of the expected lesson id.
            for (const J& rawLesson : lessons) kept << readLesson(rawLesson, ++n, path, bandCtx, subjectId, band);
            // Lists keep the order of the bands in this file, which may differ from the catalog's.
            lessons_.emplace_back(ContentBundle::lessonsKey(subjectId, band), kept);
        }
        // The bands met are known and distinct; finding none missing means that the file covers
        // exactly the catalog's bands.
        for (const auto& band : bands_) {
            if (!present.count(band.id)) fail(QStringLiteral("%1: falta a faixa %2").arg(path, band.id));
        }
    }

    Lesson readLesson(const J& raw, int n, const QString& path, const QString& bandCtx, const QString& subjectId,
                      const QString& band) {
        const J& lesson = object(&raw, bandCtx);
        // Read with text() and not id(), because a lesson id contains dots, which isIdForm
        // refuses.
        const QString lessonId = text(lesson, "id", bandCtx);
        // The id is fully determined by its place: the third lesson of subject "mat" in band "b1"
        // must be "mat.b1.3".
        const QString expected = QStringLiteral("%1.%2.%3").arg(subjectId, band).arg(n);
        if (lessonId != expected) {
            fail(QStringLiteral("%1: lição %2 com id %3, esperado %4").arg(bandCtx).arg(n).arg(quoted(lessonId), quoted(expected)));
        }
        unique(lessonId, QStringLiteral("lição"), bandCtx);
        const QString lessonCtx = QStringLiteral("%1: lição %2").arg(path, lessonId);
        const J& questions = fixedList(lesson, "questions", lessonCtx, 5);
        Lesson out;
        out.id = lessonId;
        out.subjectId = subjectId;
        out.bandId = band;
        out.number = n;
        int m = 0;
        for (const J& rawQuestion : questions) {
            ++m;
            const J& question = object(&rawQuestion, lessonCtx);
            const QString questionId = text(question, "id", lessonCtx);
            // Extends the lesson id by position: the second question of "mat.b1.3" is
            // "mat.b1.3.2".
            if (questionId != QStringLiteral("%1.%2").arg(lessonId).arg(m)) {
                fail(QStringLiteral("%1: pergunta %2 com id %3").arg(lessonCtx).arg(m).arg(quoted(questionId)));
            }
            unique(questionId, QStringLiteral("pergunta"), lessonCtx);
            const QString ctx = QStringLiteral("%1: pergunta %2").arg(path, questionId);
            Question qn;
            qn.id = questionId;
            qn.prompt = text(question, "prompt", ctx);
            qn.options = options(question, ctx);
            // An index into the four options, counted from 0.
            qn.answer = integer(question, "answer", ctx, 0, 3);
            qn.explanation = text(question, "explanation", ctx);
            out.questions << qn;
        }
        // Read after the questions, so a fault in one of them is reported before a missing title.
        out.title = text(lesson, "title", lessonCtx);
        return out;
    }

    void readGameEntry(const J& entry) {
        const J& game = object(&entry, QStringLiteral("content.json: jogo"));
        const QString gameId = id(game, QStringLiteral("content.json: jogo"), QStringLiteral("jogo"));
        // The catalog entry gives only the id and the path; everything else about the game comes
        // from its own file.
        const QString file = text(game, "file", QStringLiteral("content.json: jogo ") + gameId);
        readGameFile(file.toStdString(), gameId);
    }

    void readGameFile(const std::string& pathText, const QString& gameId) {
        const QString path = q(pathText);
        const J& file = readFile(pathText);
        header(file, pathText, "game");
        const J* idValue = member(file, "id");
        // Like the subject in a lesson file, the repeated id ties the file to the catalog entry
        // that named it.
        if (!idValue || !idValue->is_string() || q(idValue->get_ref<const std::string&>()) != gameId) {
            fail(QStringLiteral("%1: id %2, o catálogo diz %3").arg(path, quoted(valueText(idValue)), quoted(gameId)));
        }
        const J* level = member(file, "level");
        // The level word is only validated; Game keeps the label meant for display.
        if (!level || !level->is_string() || !parseGameLevel(q(level->get_ref<const std::string&>()))) {
            fail(QStringLiteral("%1: nível %2 desconhecido").arg(path, quoted(valueText(level))));
        }
        // A fixed fifteen leaves dailyRounds a full five to draw each day.
        const J& rounds = fixedList(file, "rounds", path, 15);
        Game out;
        out.id = gameId;
        int n = 0;
        for (const J& rawRound : rounds) {
            ++n;
            const J& round = object(&rawRound, path);
            const QString roundId = text(round, "id", path);
            // Rounds are numbered from 1 in file order, so moving one means renumbering the ids.
            if (roundId != QStringLiteral("%1.%2").arg(gameId).arg(n)) {
                fail(QStringLiteral("%1: rodada %2 com id %3").arg(path).arg(n).arg(quoted(roundId)));
            }
            unique(roundId, QStringLiteral("rodada"), path);
            const QString ctx = QStringLiteral("%1: rodada %2").arg(path, roundId);
            GameRound r;
            r.id = roundId;
            const J& sequence = list(round, "sequence", ctx, 3);
            int gaps = 0;
            for (const J& item : sequence) {
                if (!item.is_string() || isBlank(item.get_ref<const std::string&>())) {
                    fail(ctx + QStringLiteral(": item vazio na sequência"));
                }
                // The gap is an item that is exactly "?", so ["2", "4", "?", "8"] has one. A "?"
                // with a space beside it is an ordinary item.
                if (item.get_ref<const std::string&>() == "?") ++gaps;
                r.sequence << q(item.get_ref<const std::string&>());
            }
            if (gaps != 1) fail(ctx + QStringLiteral(": precisa de exatamente uma lacuna"));
            r.options = options(round, ctx);
            r.answer = integer(round, "answer", ctx, 0, 3);
            r.explanation = text(round, "explanation", ctx);
            out.rounds << r;
        }
        out.name = text(file, "name", path);
        out.icon = text(file, "icon", path);
        out.levelLabel = text(file, "level_label", path);
        out.description = text(file, "description", path);
        out.prompt = text(file, "prompt", path);
        games_.append(out);
    }

    // from_hour, to_hour and their order; the caller's context names the item.
    static std::pair<int, int> hourRange(const J& rule, const QString& ctx) {
        const int from = integer(rule, "from_hour", ctx, 0, 23);
        const int to = integer(rule, "to_hour", ctx, 1, 24);
        // A range cannot cross midnight: 22 to 24 is accepted, 22 to 6 is not. Equal hours are
        // refused too, so the range is never empty.
        if (from >= to) fail(ctx + QStringLiteral(": from_hour precisa ser menor que to_hour"));
        return {from, to};
    }

    void readMissions(const std::string& pathText) {
        const QString path = q(pathText);
        const J& file = readFile(pathText);
        header(file, pathText, "missions");
        const J& missions = list(file, "missions", path, 1);
        for (const J& raw : missions) {
            const J& mission = object(&raw, path);
            Mission out;
            out.id = id(mission, path, QStringLiteral("missão"));
            const QString ctx = QStringLiteral("%1: missão %2").arg(path, out.id);
            // No bounds here, since the test below admits just 5, 10 and 20 and has its own
            // message.
            out.rewardMinutes = integer(mission, "reward_minutes", ctx, std::nullopt, std::nullopt);
            if (out.rewardMinutes != 5 && out.rewardMinutes != 10 && out.rewardMinutes != 20) {
                fail(QStringLiteral("%1: recompensa de %2 min fora da tabela").arg(ctx).arg(out.rewardMinutes));
            }
            // An absent rule gives a null pointer, which object() reports like any other value
            // that is no object.
            const J& rule = object(member(mission, "rule"), ctx + QStringLiteral(": regra"));
            const J* kind = member(rule, "kind");
            // A kind that is no text leaves this empty, and valueText shows the real value in the
            // failure below.
            const std::string kindText = kind && kind->is_string() ? kind->get<std::string>() : std::string();
            if (kind && kind->is_string() && kindText == "lesson_done") {
                out.rule = LessonDoneRule{integer(rule, "count", ctx, 1, std::nullopt)};
            } else if (kind && kind->is_string() && kindText == "game_rounds_correct") {
                out.rule = GameRoundsCorrectRule{integer(rule, "count", ctx, 1, std::nullopt)};
            } else if (kind && kind->is_string() && kindText == "hour_without_social") {
                const auto [from, to] = hourRange(rule, ctx);
                const int hours = integer(rule, "hours", ctx, 1, 24);
                out.rule = HourWithoutSocialRule{hours, from, to};
            } else {
                fail(QStringLiteral("%1: regra %2 desconhecida").arg(ctx, quoted(valueText(kind))));
            }
            out.title = text(mission, "title", ctx);
            // The description must be present and not blank, although Mission does not keep it;
            // the call is made for its check.
            text(mission, "description", ctx);
            out.platforms = platforms(mission, ctx);
            missions_.append(out);
        }
    }

    void readBadges(const std::string& pathText) {
        const QString path = q(pathText);
        const J& file = readFile(pathText);
        header(file, pathText, "badges");
        const J& badges = list(file, "badges", path, 1);
        for (const J& raw : badges) {
            const J& badge = object(&raw, path);
            Badge out;
            out.id = id(badge, path, QStringLiteral("conquista"));
            const QString ctx = QStringLiteral("%1: conquista %2").arg(path, out.id);
            const J& rule = object(member(badge, "rule"), ctx + QStringLiteral(": regra"));
            // Every badge rule has a count, so it is read once, before the kind. An unknown rule
            // without a count therefore fails on the count.
            const int count = integer(rule, "count", ctx, 1, std::nullopt);
            const J* kind = member(rule, "kind");
            const std::string kindText = kind && kind->is_string() ? kind->get<std::string>() : std::string();
            const bool isText = kind && kind->is_string();
            if (isText && kindText == "lessons_completed") {
                out.rule = LessonsCompletedRule{count};
            } else if (isText && kindText == "perfect_lessons") {
                out.rule = PerfectLessonsRule{count};
            } else if (isText && kindText == "games_won") {
                out.rule = GamesWonRule{count};
            } else if (isText && kindText == "streak_days") {
                out.rule = StreakDaysRule{count};
            } else if (isText && kindText == "subject_lessons_completed") {
                const QString subject = text(rule, "subject", ctx);
                // Searches the subjects gathered from the catalog, which is why badges cannot be
                // read before them.
                const bool known = std::any_of(subjects_.begin(), subjects_.end(),
                                               [&](const Subject& s) { return s.id == subject; });
                if (!known) fail(QStringLiteral("%1: matéria %2 não existe").arg(ctx, quoted(subject)));
                out.rule = SubjectLessonsCompletedRule{count, subject};
            } else if (isText && kindText == "quiet_nights") {
                const auto [from, to] = hourRange(rule, ctx);
                out.rule = QuietNightsRule{count, from, to};
            } else {
                fail(QStringLiteral("%1: regra %2 desconhecida").arg(ctx, quoted(valueText(kind))));
            }
            out.name = text(badge, "name", ctx);
            // Required in the file but not stored in Badge.
            text(badge, "description", ctx);
            out.icon = text(badge, "icon", ctx);
            out.platforms = platforms(badge, ctx);
            badges_.append(out);
        }
    }

    CuriosityDeck readDeck(const std::string& pathText, CuriosityRole role) {
        const QString path = q(pathText);
        const J& file = readFile(pathText);
        header(file, pathText, "curiosities");
        const J* roleValue = member(file, "role");
        // The file states its role, so a deck listed under the wrong role is refused and not shown
        // to the wrong audience.
        if (!roleValue || !roleValue->is_string() || q(roleValue->get_ref<const std::string&>()) != wireWord(role)) {
            fail(QStringLiteral("%1: papel %2, o catálogo diz %3").arg(path, quoted(valueText(roleValue)), quoted(wireWord(role))));
        }
        const J& slides = fixedList(file, "slides", path, 6);
        CuriosityDeck deck;
        for (const J& raw : slides) {
            const J& slide = object(&raw, path);
            CuriositySlide out;
            // seen_ spans all the decks, so two roles cannot reuse a slide id.
            out.id = id(slide, path, QStringLiteral("tela"));
            const QString ctx = QStringLiteral("%1: tela %2").arg(path, out.id);
            const J& sources = list(slide, "sources", ctx, 1);
            for (const J& rawSource : sources) {
                const J& source = object(&rawSource, ctx + QStringLiteral(": fonte"));
                const QString url = text(source, "url", ctx);
                // Each source needs an https address in the file, but the bundle keeps only its
                // label.
                if (!isHttpsWithHost(url.toStdString())) fail(ctx + QStringLiteral(": fonte sem endereço https"));
                out.sources << SourceRef{text(source, "label", ctx)};
            }
            out.tag = text(slide, "tag", ctx);
            out.icon = text(slide, "icon", ctx);
            out.stat = text(slide, "stat", ctx);
            out.statLabel = text(slide, "stat_label", ctx);
            out.title = text(slide, "title", ctx);
            out.body = text(slide, "body", ctx);
            out.swap = text(slide, "swap", ctx);
            deck.slides << out;
        }
        return deck;
    }

    // A reference, not a copy; the references returned by readFile, object and list all lead into
    // it.
    const J& files_;
    // Paths opened by readFile, compared with the package's files at the end of run().
    std::set<std::string> used_;
    // Ids already taken, grouped by the kind word that also appears in the messages.
    std::map<QString, std::set<QString>> seen_;
    QList<GradeBand> bands_;
    QList<Subject> subjects_;
    ContentBundle::LessonLists lessons_;
    QList<Game> games_;
    QList<Mission> missions_;
    QList<Badge> badges_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<QString> utf8Error(const QByteArray& bytes) {
    // Returns the reason for the first fault, or none for valid bytes. The unsigned view keeps the
    // comparisons below right where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto n = static_cast<std::size_t>(bytes.size());
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        // The smallest code point that needs this length. C0 AF decodes to 0x2F, below 0x80, and
        // is refused as overlong.
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // Reached by a continuation byte with no lead before it and by leads from 0xF8 up.
            return QStringLiteral("byte inválido na posição %1").arg(i);
        }
        // Must precede the loop, which would otherwise read past the end: E2 82 as the last two
        // bytes announces three.
        if (i + len > n) return QStringLiteral("sequência incompleta na posição %1").arg(i);
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return QStringLiteral("sequência inválida na posição %1").arg(i);
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Length alone does not rule these out: ED A0 80 gives the surrogate 0xD800, and F4 90 80
        // 80 gives 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return QStringLiteral("sequência inválida na posição %1").arg(i);
        }
        i += len;
    }
    return std::nullopt;
}

}  // namespace

ContentBundle parseContentFiles(const ContentFiles& files) { return Parser(files).run(); }

nlohmann::ordered_json decodeContentFile(const QString& path, const QByteArray& utf8) {
    try {
        return J::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const J::exception& e) {
        // Names the file in the message, as the library's own text cannot know it. No return
        // follows because fail() throws.
        fail(QStringLiteral("%1 não é JSON: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

ContentBundle parseContentBundle(const QByteArray& bytes) {
    // Checked ahead of JSON so that an encoding fault is reported with its byte position.
    if (auto err = utf8Error(bytes)) fail(QStringLiteral("bundle não é UTF-8: ") + *err);
    J doc;
    try {
        doc = J::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const J::exception& e) {
        fail(QStringLiteral("bundle não é JSON: ") + QString::fromUtf8(e.what()));
    }
    if (!doc.is_object()) fail(QStringLiteral("bundle precisa ser um objeto JSON"));
    const J* schema = member(doc, "schema_version");
    // Tested before the rest of the wrapper, so a package in another format is reported by its
    // version and not by whatever field differs.
    if (integerOf(schema) != 1) fail(QStringLiteral("bundle com schema_version %1; este app lê só a 1").arg(valueText(schema)));
    const J* files = member(doc, "files");
    if (!files || !files->is_object()) fail(QStringLiteral("bundle sem \"files\""));
    // The inner files are parsed first because the wrapper is then compared with the package and
    // version found there.
    ContentBundle bundle = parseContentFiles(*files);
    const J* package = member(doc, "package");
    if (!package || !package->is_string() || q(package->get_ref<const std::string&>()) != bundle.package()) {
        fail(QStringLiteral("o bundle diz pacote %1 e o catálogo dentro dele diz %2").arg(valueText(package), bundle.package()));
    }
    const J* version = member(doc, "version");
    // A missing or non-integer version is an empty optional, which never equals the catalog's
    // number.
    if (integerOf(version) != bundle.version()) {
        fail(QStringLiteral("o bundle diz versão %1 e o catálogo dentro dele diz %2").arg(valueText(version)).arg(bundle.version()));
    }
    return bundle;
}

// Skips whatever is malformed instead of failing: a caller can still read the files that are
// named, and Parser then reports the fault with its context.
std::vector<std::string> contentPathsNamedBy(const nlohmann::ordered_json& catalog) {
    std::vector<std::string> out;
    auto add = [&out](const J& v) {
        if (!v.is_string()) return;
        const auto& path = v.get_ref<const std::string&>();
        // A linear search keeps the paths in the order first met while dropping repeats, so a file
        // shared by two entries is read once.
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    };
    if (!catalog.is_object()) return out;
    for (const char* listKey : {"subjects", "games"}) {
        const J* items = member(catalog, listKey);
        if (!items || !items->is_array()) continue;
        for (const J& item : *items) {
            if (item.is_object()) {
                if (const J* file = member(item, "file")) add(*file);
            }
        }
    }
    for (const char* key : {"missions", "badges"}) {
        if (const J* v = member(catalog, key)) add(*v);
    }
    if (const J* decks = member(catalog, "curiosities"); decks && decks->is_object()) {
        // Takes the path under every key, not just the known roles. A file named only by an extra
        // key is thus read, and Parser then refuses it as outside the catalog.
        for (const J& v : *decks) add(v);
    }
    return out;
}

}  // namespace murvello
