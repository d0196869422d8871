/*
 * Exercises content parsing through three entries: an in-memory set of JSON files, a single bundle
 * of bytes, and texts fetched through an asynchronous reader. The tests start from the valid
 * fixture set, edit a copy through small reference helpers, and compare either the parsed bundle
 * or the refusal text. The refusal helpers turn a format exception into its message and acceptance
 * into a marker string, so both outcomes compare as plain text. Because the first fault found ends
 * the parse, several expectations also fix the order in which checks run.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QMap>

#include <functional>
#include <stdexcept>

#include "content_test_package.h"
#include "core/content/content_loader.h"
#include "core/content/content_parser.h"
#include "task_wait.h"

using namespace murvello;
using murvello::testing::bundleBytes;
using murvello::testing::bundleOf;
using murvello::testing::J;
using murvello::testing::validFiles;

namespace {

// Only ContentFormatException becomes text here; another exception type passes through and fails
// the test. "(aceito)" is returned when the parse succeeds, so a file set that is wrongly accepted
// shows up as a readable mismatch against the expected message.
QString refusal(const J& files) {
    try {
        parseContentFiles(files);
    } catch (const ContentFormatException& e) {
        return e.message();
    }
    return QStringLiteral("(aceito)");
}

QString bundleRefusal(const QByteArray& bytes) {
    try {
        parseContentBundle(bytes);
    } catch (const ContentFormatException& e) {
        return e.message();
    }
    return QStringLiteral("(aceito)");
}

// These helpers return references into the caller's file set, so assigning or erasing through them
// edits it in place. The set must outlive the reference, and indexing a non-const JSON object with
// an absent key inserts a null there, so a mistyped path alters the set instead of failing.
J& cat(J& f) { return f["content.json"]; }
J& lessons(J& f) { return f["licoes/mat.json"]; }
J& firstQuestion(J& f) { return lessons(f)["bands"][0]["lessons"][0]["questions"][0]; }
J& game(J& f) { return f["jogos/jogo-1.json"]; }
J& mission(J& f) { return f["missoes.json"]["missions"][0]; }
J& badge(J& f) { return f["conquistas.json"]["badges"][0]; }
// The role picks the deck file, so slide(f, "kid") edits the first slide of curiosidades/kid.json,
// whose id is kid-1; without a role it edits own-1.
J& slide(J& f, const char* role = "own") { return f[std::string("curiosidades/") + role + ".json"]["slides"][0]; }

// One row of the refusal table. mutate edits a fresh valid set, message is the full expected text
// in UTF-8, and name is printed when the comparison fails.
struct Mutation {
    const char* name;
    std::function<void(J&)> mutate;
    const char* message;
};

}  // namespace

TEST(ContentParser, MinimalPackageParses) {
    const ContentBundle bundle = parseContentFiles(validFiles());
    EXPECT_EQ(bundle.package(), "pacote-teste");
    EXPECT_EQ(bundle.version(), 1);
    ASSERT_EQ(bundle.bands().size(), 2);
    EXPECT_EQ(bundle.bands()[1].grades, (QList<int>{6, 7, 8, 9}));
    // lessons() holds groups, not single lessons: each entry is keyed by subject and band, so one
    // subject over two bands gives 2 entries, in band order.
    ASSERT_EQ(bundle.lessons().size(), 2u);
    EXPECT_EQ(bundle.lessons()[0].first, "mat|b1");
    EXPECT_EQ(bundle.lessons()[1].first, "mat|b2");
    // Lesson ids are built as subject.band.number and question ids add one more number, so the
    // fifth question of lesson 3 in b2 is mat.b2.3.5.
    const auto lesson = bundle.lesson(QStringLiteral("mat.b2.3"));
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->number, 3);
    EXPECT_EQ(lesson->bandId, "b2");
    EXPECT_EQ(lesson->questions.size(), 5);
    EXPECT_EQ(lesson->questions[4].id, "mat.b2.3.5");
    EXPECT_EQ(bundle.games()[0].rounds.size(), 15);
    EXPECT_EQ(bundle.games()[0].levelLabel, "Fácil");
    ASSERT_EQ(bundle.missions().size(), 1);
    // std::get throws std::bad_variant_access if the parser picked another rule type, so this line
    // checks the type as well as the count.
    EXPECT_EQ(std::get<LessonDoneRule>(bundle.missions()[0].rule).count, 2);
    EXPECT_TRUE(bundle.missions()[0].availableOn(ContentPlatform::android));
    EXPECT_EQ(badgeTarget(bundle.badges()[0].rule), 3);
    EXPECT_FALSE(bundle.badges()[0].platforms.count(ContentPlatform::android));
    EXPECT_EQ(bundle.deck(CuriosityRole::resp).slides.size(), 6);
    EXPECT_EQ(bundle.deck(CuriosityRole::kid).slides[0].sources[0].label, "Fonte");
}

// White space is ignored when the parser looks for repeated options, but what it stores is the
// original text, padding included. "A" and "a" pass as two options because case is significant.
TEST(ContentParser, TextsAreKeptAsWritten) {
    J f = validFiles();
    firstQuestion(f)["prompt"] = "  Quanto é 1 + 1?  ";
    firstQuestion(f)["options"] = J::array({"A", "a", " b", "c "});
    const auto bundle = parseContentFiles(f);
    const auto q = bundle.lesson(QStringLiteral("mat.b1.1"))->questions[0];
    EXPECT_EQ(q.prompt, "  Quanto é 1 + 1?  ");
    EXPECT_EQ(q.options, (QStringList{"A", "a", " b", "c "}));
}

// Each row must be refused with precisely its text. Where a row has more than one fault, it pins
// the order of checks: a badge rule holding just an unknown kind is refused for its missing count,
// not for the kind. The number rows show that the written form matters: 1.0, 3.0 and 1e0 are
// refused where an integer is due, although each equals one in value.
TEST(ContentParser, MutationsAreRefusedWithTheirMessage) {
    // Comparison rules differ by field. Options are compared with outer white space dropped and
    // inner runs reduced to one space, so " a   b " repeats "a b", yet the message quotes the
    // option as written. The gap mark and the game level are compared exactly: " ? " is no gap and
    // "Facil" is no level. Lesson, question and round ids are checked against their position, so
    // the first lesson of b1 must be mat.b1.1, and repeated slide ids are detected across decks.
    const std::vector<Mutation> cases = {
        {"schema version", [](J& f) { cat(f)["schema_version"] = 2; },
         "content.json: schema_version 2; este app lê só a 1"},
        {"schema version as text", [](J& f) { lessons(f)["schema_version"] = "1"; },
         "licoes/mat.json: schema_version 1; este app lê só a 1"},
        {"kind", [](J& f) { game(f)["kind"] = "games"; }, "jogos/jogo-1.json: kind \"games\", esperado \"game\""},
        {"kind absent", [](J& f) { f["missoes.json"].erase("kind"); },
         "missoes.json: kind \"null\", esperado \"missions\""},
        {"package form", [](J& f) { cat(f)["package"] = "Pacote"; }, "content.json: pacote \"Pacote\" fora do formato"},
        {"package blank", [](J& f) { cat(f)["package"] = "  "; }, "content.json: \"package\" precisa ser texto"},
        {"version zero", [](J& f) { cat(f)["version"] = 0; }, "content.json: \"version\" precisa ser inteiro de 1"},
        {"version float", [](J& f) { cat(f)["version"] = 1.0; }, "content.json: \"version\" precisa ser inteiro de 1"},
        {"locale", [](J& f) { cat(f)["locale"] = "en"; }, "content.json: idioma \"en\"; o conteúdo é só pt-BR"},
        {"bands empty", [](J& f) { cat(f)["bands"] = J::array(); }, "content.json: \"bands\" vazio"},
        {"bands not a list", [](J& f) { cat(f)["bands"] = J::object(); }, "content.json: \"bands\" precisa ser uma lista"},
        {"band not an object", [](J& f) { cat(f)["bands"][0] = 3; }, "content.json: faixa precisa ser um objeto JSON"},
        {"band id form", [](J& f) { cat(f)["bands"][0]["id"] = "b-"; }, "content.json: faixa: id de faixa \"b-\" fora do formato"},
        {"band id repeated", [](J& f) { cat(f)["bands"][1]["id"] = "b1"; }, "content.json: faixa: id de faixa \"b1\" repetido"},
        {"grade twice in one band", [](J& f) { cat(f)["bands"][0]["grades"] = J::array({1, 2, 2, 3, 4, 5}); },
         "content.json: série 2 em duas faixas (b1 e b1)"},
        {"grade in two bands", [](J& f) { cat(f)["bands"][1]["grades"] = J::array({5, 6, 7, 8, 9}); },
         "content.json: série 5 em duas faixas (b1 e b2)"},
        {"grade 9 missing", [](J& f) { cat(f)["bands"][1]["grades"] = J::array({6, 7, 8}); }, "content.json: série 9 sem faixa"},
        {"grades 3 and 9 missing",
         [](J& f) {
             // Grade 3 is dropped from b1 and grade 9 from b2. The message names just 3, so
             // missing grades are reported in rising order and the first hole ends the parse.
             cat(f)["bands"][0]["grades"] = J::array({1, 2, 4, 5});
             cat(f)["bands"][1]["grades"] = J::array({6, 7, 8});
         },
         "content.json: série 3 sem faixa"},
        {"grade 3.0", [](J& f) { cat(f)["bands"][0]["grades"][2] = 3.0; },
         "content.json: faixa b1 com série \"3.0\" fora de 1 a 9"},
        {"grade 10", [](J& f) { cat(f)["bands"][1]["grades"][0] = 10; },
         "content.json: faixa b2 com série \"10\" fora de 1 a 9"},
        {"band name", [](J& f) { cat(f)["bands"][1].erase("name"); }, "content.json: faixa b2: \"name\" precisa ser texto"},
        {"subject tint", [](J& f) { cat(f)["subjects"][0]["tint"] = ""; }, "content.json: matéria mat: \"tint\" precisa ser texto"},
        {"lesson file missing", [](J& f) { f.erase("licoes/mat.json"); }, "falta o arquivo licoes/mat.json"},
        {"lesson file not an object", [](J& f) { lessons(f) = J::array(); }, "licoes/mat.json precisa ser um objeto JSON"},
        {"lesson subject", [](J& f) { lessons(f)["subject"] = "port"; },
         "licoes/mat.json: matéria \"port\", o catálogo diz \"mat\""},
        {"band listed twice", [](J& f) { lessons(f)["bands"][1]["band"] = "b1"; },
         "licoes/mat.json: faixa \"b1\" desconhecida ou repetida"},
        {"band unknown", [](J& f) { lessons(f)["bands"][0]["band"] = "b9"; },
         "licoes/mat.json: faixa \"b9\" desconhecida ou repetida"},
        {"band omitted", [](J& f) { lessons(f)["bands"].erase(1); }, "licoes/mat.json: falta a faixa b2"},
        {"four lessons", [](J& f) { lessons(f)["bands"][0]["lessons"].erase(4); },
         "licoes/mat.json: faixa b1: \"lessons\" tem 4 item(ns); são exatamente 5"},
        {"lesson id out of place", [](J& f) { lessons(f)["bands"][0]["lessons"][0]["id"] = "mat.b1.2"; },
         "licoes/mat.json: faixa b1: lição 1 com id \"mat.b1.2\", esperado \"mat.b1.1\""},
        {"question id", [](J& f) { firstQuestion(f)["id"] = "mat.b1.1.9"; },
         "licoes/mat.json: lição mat.b1.1: pergunta 1 com id \"mat.b1.1.9\""},
        {"six questions", [](J& f) { lessons(f)["bands"][0]["lessons"][0]["questions"].push_back(J::object()); },
         "licoes/mat.json: lição mat.b1.1: \"questions\" tem 6 item(ns); são exatamente 5"},
        {"prompt blank", [](J& f) { firstQuestion(f)["prompt"] = " \n\t"; },
         "licoes/mat.json: pergunta mat.b1.1.1: \"prompt\" precisa ser texto"},
        {"options differing only in white space", [](J& f) { firstQuestion(f)["options"] = J::array({"a b", "x", " a   b ", "y"}); },
         "licoes/mat.json: pergunta mat.b1.1.1: alternativa \" a   b \" repetida"},
        {"option blank", [](J& f) { firstQuestion(f)["options"][2] = " "; },
         "licoes/mat.json: pergunta mat.b1.1.1: alternativa vazia"},
        {"option not text", [](J& f) { firstQuestion(f)["options"][3] = 4; },
         "licoes/mat.json: pergunta mat.b1.1.1: alternativa vazia"},
        {"three options", [](J& f) { firstQuestion(f)["options"].erase(0); },
         "licoes/mat.json: pergunta mat.b1.1.1: \"options\" tem 3 item(ns); são exatamente 4"},
        {"answer 4", [](J& f) { firstQuestion(f)["answer"] = 4; },
         "licoes/mat.json: pergunta mat.b1.1.1: \"answer\" precisa ser inteiro de 0 até 3"},
        {"answer 1e0", [](J& f) { firstQuestion(f)["answer"] = J::parse("1e0"); },
         "licoes/mat.json: pergunta mat.b1.1.1: \"answer\" precisa ser inteiro de 0 até 3"},
        {"lesson title", [](J& f) { lessons(f)["bands"][0]["lessons"][0].erase("title"); },
         "licoes/mat.json: lição mat.b1.1: \"title\" precisa ser texto"},
        {"game id", [](J& f) { game(f)["id"] = "jogo-2"; }, "jogos/jogo-1.json: id \"jogo-2\", o catálogo diz \"jogo-1\""},
        {"level capitalised", [](J& f) { game(f)["level"] = "Facil"; }, "jogos/jogo-1.json: nível \"Facil\" desconhecido"},
        {"fourteen rounds", [](J& f) { game(f)["rounds"].erase(0); },
         "jogos/jogo-1.json: \"rounds\" tem 14 item(ns); são exatamente 15"},
        {"round id", [](J& f) { game(f)["rounds"][1]["id"] = "jogo-1.1"; },
         "jogos/jogo-1.json: rodada 2 com id \"jogo-1.1\""},
        {"sequence without gap", [](J& f) { game(f)["rounds"][0]["sequence"] = J::array({"1", "2", "3"}); },
         "jogos/jogo-1.json: rodada jogo-1.1: precisa de exatamente uma lacuna"},
        {"sequence with two gaps", [](J& f) { game(f)["rounds"][0]["sequence"] = J::array({"?", "2", "?"}); },
         "jogos/jogo-1.json: rodada jogo-1.1: precisa de exatamente uma lacuna"},
        {"padded gap is no gap", [](J& f) { game(f)["rounds"][0]["sequence"] = J::array({"1", "2", " ? "}); },
         "jogos/jogo-1.json: rodada jogo-1.1: precisa de exatamente uma lacuna"},
        {"sequence item blank", [](J& f) { game(f)["rounds"][0]["sequence"][0] = ""; },
         "jogos/jogo-1.json: rodada jogo-1.1: item vazio na sequência"},
        {"sequence of two", [](J& f) { game(f)["rounds"][0]["sequence"] = J::array({"1", "?"}); },
         "jogos/jogo-1.json: rodada jogo-1.1: \"sequence\" vazio"},
        {"game prompt after rounds", [](J& f) { game(f).erase("prompt"); }, "jogos/jogo-1.json: \"prompt\" precisa ser texto"},
        {"reward 15", [](J& f) { mission(f)["reward_minutes"] = 15; },
         "missoes.json: missão m1: recompensa de 15 min fora da tabela"},
        {"reward as text", [](J& f) { mission(f)["reward_minutes"] = "5"; },
         "missoes.json: missão m1: \"reward_minutes\" precisa ser inteiro"},
        {"mission id form", [](J& f) { mission(f)["id"] = "M1"; }, "missoes.json: id de missão \"M1\" fora do formato"},
        {"mission rule unknown", [](J& f) { mission(f)["rule"]["kind"] = "sleep"; },
         "missoes.json: missão m1: regra \"sleep\" desconhecida"},
        {"mission rule not an object", [](J& f) { mission(f)["rule"] = "lesson_done"; },
         "missoes.json: missão m1: regra precisa ser um objeto JSON"},
        {"mission count 0", [](J& f) { mission(f)["rule"]["count"] = 0; },
         "missoes.json: missão m1: \"count\" precisa ser inteiro de 1"},
        {"hours inverted",
         [](J& f) { mission(f)["rule"] = J{{"kind", "hour_without_social"}, {"from_hour", 20}, {"to_hour", 20}, {"hours", 1}}; },
         "missoes.json: missão m1: from_hour precisa ser menor que to_hour"},
        {"hours out of range",
         [](J& f) { mission(f)["rule"] = J{{"kind", "hour_without_social"}, {"from_hour", 8}, {"to_hour", 20}, {"hours", 25}}; },
         "missoes.json: missão m1: \"hours\" precisa ser inteiro de 1 até 24"},
        {"platform repeated", [](J& f) { mission(f)["platforms"] = J::array({"windows", "windows"}); },
         "missoes.json: missão m1: plataforma \"windows\" inválida"},
        {"platform unknown", [](J& f) { mission(f)["platforms"] = J::array({"ios"}); },
         "missoes.json: missão m1: plataforma \"ios\" inválida"},
        {"platforms empty", [](J& f) { mission(f)["platforms"] = J::array(); }, "missoes.json: missão m1: \"platforms\" vazio"},
        {"badge count before kind", [](J& f) { badge(f)["rule"] = J{{"kind", "nope"}}; },
         "conquistas.json: conquista c1: \"count\" precisa ser inteiro de 1"},
        {"badge subject unknown",
         [](J& f) { badge(f)["rule"] = J{{"count", 1}, {"kind", "subject_lessons_completed"}, {"subject", "port"}}; },
         "conquistas.json: conquista c1: matéria \"port\" não existe"},
        {"badge rule unknown", [](J& f) { badge(f)["rule"]["kind"] = "nope"; },
         "conquistas.json: conquista c1: regra \"nope\" desconhecida"},
        {"quiet nights inverted",
         [](J& f) { badge(f)["rule"] = J{{"count", 1}, {"kind", "quiet_nights"}, {"from_hour", 23}, {"to_hour", 6}}; },
         "conquistas.json: conquista c1: from_hour precisa ser menor que to_hour"},
        {"badge icon", [](J& f) { badge(f).erase("icon"); }, "conquistas.json: conquista c1: \"icon\" precisa ser texto"},
        {"curiosities not an object", [](J& f) { cat(f)["curiosities"] = J::array(); },
         "content.json: curiosities precisa ser um objeto JSON"},
        {"deck missing", [](J& f) { cat(f)["curiosities"].erase("resp"); }, "content.json: falta o baralho \"resp\""},
        {"deck path blank", [](J& f) { cat(f)["curiosities"]["kid"] = ""; }, "falta o arquivo "},
        {"deck role", [](J& f) { f["curiosidades/kid.json"]["role"] = "own"; },
         "curiosidades/kid.json: papel \"own\", o catálogo diz \"kid\""},
        {"five slides", [](J& f) { f["curiosidades/own.json"]["slides"].erase(0); },
         "curiosidades/own.json: \"slides\" tem 5 item(ns); são exatamente 6"},
        {"source over http", [](J& f) { slide(f)["sources"][0]["url"] = "http://example.org"; },
         "curiosidades/own.json: tela own-1: fonte sem endereço https"},
        {"source without host", [](J& f) { slide(f)["sources"][0]["url"] = "https:///caminho"; },
         "curiosidades/own.json: tela own-1: fonte sem endereço https"},
        {"source not an object", [](J& f) { slide(f)["sources"][0] = "https://example.org"; },
         "curiosidades/own.json: tela own-1: fonte precisa ser um objeto JSON"},
        {"slide id in two decks", [](J& f) { slide(f, "resp")["id"] = "own-1"; },
         "curiosidades/resp.json: id de tela \"own-1\" repetido"},
        {"slide swap", [](J& f) { slide(f, "kid")["swap"] = 1; }, "curiosidades/kid.json: tela kid-1: \"swap\" precisa ser texto"},
        {"extra file", [](J& f) { f["extra.json"] = J::object(); }, "arquivo(s) fora do catálogo: extra.json"},
        {"two extra files",
         [](J& f) {
             // b.json goes in before a.json and the expected message keeps that order, so the
             // leftover names are listed as they were inserted, not sorted. Their values are bare
             // numbers, yet the complaint is about the names: a file outside the catalog is
             // refused without regard to its content.
             f["b.json"] = 1;
             f["a.json"] = 2;
         },
         "arquivo(s) fora do catálogo: b.json, a.json"},
    };
    for (const auto& c : cases) {
        // A fresh set for each row keeps edits from piling up; with a shared one, an early fault
        // would go on being reported for the rows after it.
        J files = validFiles();
        c.mutate(files);
        EXPECT_EQ(refusal(files), QString::fromUtf8(c.message)) << c.name;
    }
}

TEST(ContentParser, AllowedVariants) {
    J f = validFiles();
    // Letter case makes options different; the scheme compares in any case; the
    // same id for a game and a mission is fine (different kinds).
    firstQuestion(f)["options"] = J::array({"Sol", "sol", "SOL", "sOl"});
    slide(f)["sources"][0]["url"] = "HTTPS://example.org/x";
    mission(f)["id"] = "jogo-1";
    // Accepted because the catalog has the subject mat; the same rule with port is refused in the
    // table. The catalog's subjects must therefore be known by the time badge rules are checked.
    badge(f)["rule"] = J{{"count", 2}, {"kind", "subject_lessons_completed"}, {"subject", "mat"}};
    const auto bundle = parseContentFiles(f);
    EXPECT_EQ(std::get<SubjectLessonsCompletedRule>(bundle.badges()[0].rule).subjectId, "mat");
    EXPECT_EQ(bundle.missions()[0].id, "jogo-1");
}

// The bundle wraps the file set in a header with its own schema_version, package and version. The
// header is checked on its own and also against the catalog inside.
TEST(ContentParser, BundleFile) {
    EXPECT_EQ(parseContentBundle(bundleBytes(bundleOf(validFiles()))).package(), "pacote-teste");

    J extra = validFiles();
    extra["extra.json"] = J::object();
    J notJson = bundleOf(validFiles());
    // A null message marks a row whose text ends in detail about the decoding or syntax error;
    // those rows are checked by prefix further down. They must stay first and second, since the
    // later checks take them as cases[0] and cases[1].
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {QByteArray("{\"a\":\"\xC3\x28\"}"), nullptr},
        {QByteArray("{\"schema_version\": 1,"), nullptr},
        {QByteArray("[1]"), "bundle precisa ser um objeto JSON"},
        {bundleBytes(J{{"schema_version", 2}, {"files", validFiles()}}), "bundle com schema_version 2; este app lê só a 1"},
        {bundleBytes(J{{"files", validFiles()}}), "bundle com schema_version null; este app lê só a 1"},
        {bundleBytes(J{{"schema_version", 1}, {"files", J::array()}}), "bundle sem \"files\""},
        {bundleBytes(bundleOf(extra)), "arquivo(s) fora do catálogo: extra.json"},
        {bundleBytes(bundleOf(validFiles(), "outro")), "o bundle diz pacote outro e o catálogo dentro dele diz pacote-teste"},
        {bundleBytes(bundleOf(validFiles(), "pacote-teste", 2)), "o bundle diz versão 2 e o catálogo dentro dele diz 1"},
    };
    for (const auto& [bytes, message] : cases) {
        const QString got = bundleRefusal(bytes);
        if (message) {
            EXPECT_EQ(got, QString::fromUtf8(message)) << bytes.left(60).toStdString();
        }
    }
    // Here the encoding must be blamed and not the JSON: 0xC3 opens a two-byte sequence and 0x28
    // cannot continue it, although the quotes and braces around them are well formed.
    EXPECT_TRUE(bundleRefusal(cases[0].first).startsWith("bundle não é UTF-8: ")) << bundleRefusal(cases[0].first).toStdString();
    EXPECT_TRUE(bundleRefusal(cases[1].first).startsWith("bundle não é JSON: ")) << bundleRefusal(cases[1].first).toStdString();
    // Overlong and surrogate encodings are not UTF-8 either.
    EXPECT_TRUE(bundleRefusal(QByteArray("\"\xC0\xAF\"")).startsWith("bundle não é UTF-8"));
    // These three bytes would work out to U+D800, a UTF-16 surrogate half. The text is not an
    // object either, but the encoding complaint comes first.
    EXPECT_TRUE(bundleRefusal(QByteArray("\"\xED\xA0\x80\"")).startsWith("bundle não é UTF-8"));
}

// message() is the bare text used in the comparisons above, while toString() and what() put the
// class name before it.
TEST(ContentParser, ExceptionTextForm) {
    const ContentFormatException e(QStringLiteral("falta o arquivo x"));
    EXPECT_EQ(e.toString(), "ContentFormatException: falta o arquivo x");
    EXPECT_STREQ(e.what(), "ContentFormatException: falta o arquivo x");
}

namespace {

// Serves a file set as texts; a path absent from the map fails to read.
ContentTextReader readerOf(QMap<QString, QString> texts, QStringList* reads = nullptr) {
    // The outer lambda is no coroutine: it starts the inner one and hands over the texts, the log
    // list and the path as parameters. Coroutine parameters are copied into the coroutine's frame,
    // while captures stay in the lambda object, so a task stays valid even if the reader that made
    // it is destroyed while the task is suspended.
    return [texts, reads](QString path) -> QCoro::Task<QString> {
        return [](QMap<QString, QString> texts, QStringList* reads, QString path) -> QCoro::Task<QString> {
            // Logged before the existence check, so failed reads count too. The list belongs to
            // the caller and must outlive the tasks, because only the pointer is kept.
            if (reads) reads->append(path);
            if (!texts.contains(path)) throw std::runtime_error("arquivo inexistente");
            co_return texts.value(path);
        }(texts, reads, path);
    };
}

// Turns each top-level entry into one serialized text under its path. QMap sorts its keys, so the
// insertion order of the file set is lost here.
QMap<QString, QString> textsOf(const J& files) {
    QMap<QString, QString> out;
    for (auto it = files.begin(); it != files.end(); ++it) {
        out.insert(QString::fromStdString(it.key()), QString::fromStdString(it->dump(2)));
    }
    return out;
}

// Counterpart of refusal for the asynchronous path. await has to run the task to its end and
// rethrow what it threw, or the catch would see nothing. A reader's runtime_error that arrived
// here unwrapped would not be caught and would fail the test.
QString fromRefusal(const QMap<QString, QString>& texts) {
    try {
        murvello::testing::await(parseContentFrom(readerOf(texts)));
    } catch (const ContentFormatException& e) {
        return e.message();
    }
    return QStringLiteral("(aceito)");
}

}  // namespace

TEST(ContentParser, ParseFromTextsReadsEachNamedFileOnce) {
    J f = validFiles();
    // port points at the file that mat already uses, and that file states subject mat, so the
    // catalog names the same path twice.
    cat(f)["subjects"].push_back(J{{"id", "port"}, {"name", "Português"}, {"icon", "book"}, {"tint", "sun"}, {"file", "licoes/mat.json"}});
    QStringList reads;
    // The second subject names the first one's file: read once, then refused
    // by the subject check.
    try {
        murvello::testing::await(parseContentFrom(readerOf(textsOf(f), &reads)));
        // FAIL() records the failure and returns from the test, so the catch below cannot swallow
        // it.
        FAIL() << "accepted";
    } catch (const ContentFormatException& e) {
        EXPECT_EQ(e.message(), "licoes/mat.json: matéria \"mat\", o catálogo diz \"port\"");
    }
    // Exactly one read although two subjects name the path; a loader that fetched per subject
    // would give 2.
    EXPECT_EQ(reads.count("licoes/mat.json"), 1);

    const auto bundle = murvello::testing::await(parseContentFrom(readerOf(textsOf(validFiles()))));
    EXPECT_EQ(bundle.lessons().size(), 2u);
}

TEST(ContentParser, ParseFromTextsFailures) {
    auto texts = textsOf(validFiles());
    // QMap copies are independent once written to, so removing or replacing an entry in one
    // variant leaves texts intact for the next.
    auto missing = texts;
    missing.remove("missoes.json");
    EXPECT_EQ(fromRefusal(missing), "não consegui ler missoes.json: arquivo inexistente");

    auto broken = texts;
    // An unfinished object is a syntax error. Just the prefix is compared, because what follows it
    // is the detail of that error.
    broken["conquistas.json"] = "{";
    EXPECT_TRUE(fromRefusal(broken).startsWith("conquistas.json não é JSON: ")) << fromRefusal(broken).toStdString();

    // A fourth deck key names a readable file that the catalog check never reads.
    J f = validFiles();
    cat(f)["curiosities"]["extra"] = "extra.json";
    auto extra = textsOf(f);
    // The entry must exist: without it the reader would throw and the refusal would be about
    // reading, never reaching the check for names outside the catalog.
    extra["extra.json"] = "{}";
    EXPECT_EQ(fromRefusal(extra), "arquivo(s) fora do catálogo: extra.json");

    auto notObject = texts;
    // Valid JSON of the wrong type gets a different refusal from broken JSON. The catalog has to
    // be an object before the paths of the other files can be taken from it.
    notObject["content.json"] = "[]";
    EXPECT_EQ(fromRefusal(notObject), "content.json precisa ser um objeto JSON");
}
