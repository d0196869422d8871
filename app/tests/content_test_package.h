/*
 * Builds the package from the bottom up: questions go into lessons, lessons into a file per
 * subject, and games and decks into files of their own. validFiles gathers them under their
 * relative paths, with content.json as the catalog that points to the others. bundleOf then wraps
 * the files into the single document that is downloaded, and bundleBytes turns it into the bytes
 * that get hashed and served. Every call returns a fresh value, so a test can change its copy
 * freely.
 */
#pragma once

// A minimal valid learning-content package, built in code so that each test
// can break exactly one rule of it.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace murvello::testing {

using J = nlohmann::ordered_json;

// The answer is an index from 0, so the default 1 means the option "2"; the session tests count on
// it. The id goes into the prompt to keep the prompts distinct, and the sum is not meant to work
// out.
inline J question(const std::string& id, int answer = 1) {
    return J{{"id", id},
             {"prompt", "Quanto é 2 + " + id + "?"},
             {"options", J::array({"1", "2", "3", "4"})},
             {"answer", answer},
             {"explanation", "Porque sim."}};
}

// Question ids extend the lesson's: "mat.b1.1" gets "mat.b1.1.1" to "mat.b1.1.5". The session
// tests rely on there being five.
inline J lesson(const std::string& id) {
    J questions = J::array();
    for (int m = 1; m <= 5; ++m) questions.push_back(question(id + "." + std::to_string(m)));
    return J{{"id", id}, {"questions", questions}, {"title", "Lição " + id}};
}

// Lesson ids are subject, band and number, as in "mat.b2.5". Two bands give 10 lessons with 50
// questions.
inline J lessonFile(const std::string& subject, std::initializer_list<std::string> bands) {
    J entries = J::array();
    for (const auto& band : bands) {
        J lessons = J::array();
        for (int n = 1; n <= 5; ++n) lessons.push_back(lesson(subject + "." + band + "." + std::to_string(n)));
        entries.push_back(J{{"band", band}, {"lessons", lessons}});
    }
    return J{{"schema_version", 1}, {"kind", "lessons"}, {"subject", subject}, {"bands", entries}};
}

// Fifteen rounds, more than the five that a day's game plays. Round 3 of "jogo-1" has the id
// "jogo-1.3" and shows 3, 4 and "?"; the right option, 5, stands at index 0 as in every round.
inline J gameFile(const std::string& id) {
    J rounds = J::array();
    for (int n = 1; n <= 15; ++n) {
        rounds.push_back(J{{"id", id + "." + std::to_string(n)},
                           {"sequence", J::array({std::to_string(n), std::to_string(n + 1), "?"})},
                           {"options", J::array({std::to_string(n + 2), "a", "b", "c"})},
                           {"answer", 0},
                           {"explanation", "Soma um."}});
    }
    return J{{"schema_version", 1}, {"kind", "game"}, {"id", id},     {"level", "facil"},
             {"rounds", rounds},    {"name", "Sequências"},        {"icon", "puzzle"},
             {"level_label", "Fácil"}, {"description", "Complete a sequência."}, {"prompt", "Qual vem?"}};
}

// Slide ids are the role and a number from 1, such as "kid-1", which a repository test looks up.
inline J deckFile(const std::string& role) {
    J slides = J::array();
    for (int n = 1; n <= 6; ++n) {
        slides.push_back(J{{"id", role + "-" + std::to_string(n)},
                           {"sources", J::array({J{{"url", "https://example.org/fonte"}, {"label", "Fonte"}}})},
                           {"tag", "Sono"},
                           {"icon", "moon"},
                           {"stat", "9 h"},
                           {"stat_label", "de sono"},
                           {"title", "Dormir bem"},
                           {"body", "Texto."},
                           {"swap", "Leia um livro."}});
    }
    return J{{"schema_version", 1}, {"kind", "curiosities"}, {"role", role}, {"slides", slides}};
}

// Two bands (1-5, 6-9), one subject "mat", one game "jogo-1", one mission
// "m1", one badge "c1" and the three decks.
inline J validFiles() {
    // The keys are the paths that content.json names, so renaming a file means changing both
    // places. The json type keeps insertion order, and building the same package twice gives the
    // same bytes and digest.
    J files = J::object();
    files["content.json"] = J{
        {"schema_version", 1},
        {"kind", "catalog"},
        {"package", "pacote-teste"},
        {"version", 1},
        {"locale", "pt-BR"},
        {"bands",
         J::array({J{{"id", "b1"}, {"grades", J::array({1, 2, 3, 4, 5})}, {"name", "1º ao 5º ano"}},
                   J{{"id", "b2"}, {"grades", J::array({6, 7, 8, 9})}, {"name", "6º ao 9º ano"}}})},
        {"subjects", J::array({J{{"id", "mat"},
                                 {"name", "Matemática"},
                                 {"icon", "calculator"},
                                 {"tint", "mint"},
                                 {"file", "licoes/mat.json"}}})},
        {"games", J::array({J{{"id", "jogo-1"}, {"file", "jogos/jogo-1.json"}}})},
        {"missions", "missoes.json"},
        {"badges", "conquistas.json"},
        {"curiosities",
         J{{"own", "curiosidades/own.json"}, {"resp", "curiosidades/resp.json"}, {"kid", "curiosidades/kid.json"}}},
    };
    // The bands are the ids declared in the catalog above; lesson ids are built from them too.
    files["licoes/mat.json"] = lessonFile("mat", {"b1", "b2"});
    files["jogos/jogo-1.json"] = gameFile("jogo-1");
    files["missoes.json"] = J{{"schema_version", 1},
                              {"kind", "missions"},
                              {"missions", J::array({J{{"id", "m1"},
                                                       {"reward_minutes", 5},
                                                       {"rule", J{{"kind", "lesson_done"}, {"count", 2}}},
                                                       {"title", "Faça duas lições"},
                                                       {"description", "Duas lições hoje."},
                                                       {"platforms", J::array({"windows", "android"})}}})}};
    files["conquistas.json"] = J{{"schema_version", 1},
                                 {"kind", "badges"},
                                 {"badges", J::array({J{{"id", "c1"},
                                                        {"rule", J{{"count", 3}, {"kind", "lessons_completed"}}},
                                                        {"name", "Estudioso"},
                                                        {"description", "Três lições."},
                                                        {"icon", "star"},
                                                        {"platforms", J::array({"windows"})}}})}};
    // The roles must match the three curiosities paths in the catalog.
    for (const char* role : {"own", "resp", "kid"}) {
        files[std::string("curiosidades/") + role + ".json"] = deckFile(role);
    }
    return files;
}

// Package and version stand here a second time, outside the files, and must agree with
// content.json. The defaults fit an unchanged validFiles(); version 4 around files of version 3
// gives a bundle that is refused.
inline J bundleOf(const J& files, const std::string& package = "pacote-teste", int version = 1) {
    return J{{"schema_version", 1}, {"files", files}, {"package", package}, {"version", version}};
}

// Written without indentation. A manifest digest has to be taken over exactly these bytes, as
// other spacing would change it.
inline QByteArray bundleBytes(const J& bundle) { return QByteArray::fromStdString(bundle.dump()); }

}  // namespace murvello::testing
