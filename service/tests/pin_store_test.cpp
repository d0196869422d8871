/*
 * Drives PIN hashing, storage and checking with real Argon2 hashes. A store is built from the path
 * of pin.json and a write function, loads what is on disk in its constructor, and keeps two
 * verifiers: a local one in pin.json and a document one in parental-pin.json beside it, which
 * takes precedence. Because loading happens at construction, tests write the files first and then
 * build a new store to see them. Some tests go through the request dispatcher on a fake host
 * instead, and others capture the log to check what is reported.
 */
#include "ipc/unlock.h"
#include "ipc_fake_host.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include "base/logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <cctype>
#include <sstream>
#include <thread>

using namespace murvello_test;

namespace {

// Runs the callable and returns the kind of the UnlockFailure it throws. Another exception type is
// not caught here and fails the test by itself.
unlock::UnlockErrorKind failure_kind(const std::function<void()>& f) {
    try {
        f();
    } catch (const unlock::UnlockFailure& e) {
        return e.error().kind;
    }
    // Internal is also a kind that some tests expect, so the return value alone could hide a
    // missing throw. The recorded failure makes the test fail in that case too.
    ADD_FAILURE() << "no failure";
    return unlock::UnlockErrorKind::Internal;
}

}  // namespace

TEST(PinHash, LengthRules) {
    using K = unlock::UnlockErrorKind;
    // The lower limit counts characters and the upper one counts bytes: 5 characters are one too
    // few, and 129 bytes are one too many.
    EXPECT_EQ(failure_kind([] { unlock::hash_pin("12345"); }), K::PinTooShort);
    EXPECT_EQ(failure_kind([] { unlock::hash_pin(std::string(129, 'a')); }), K::PinTooLong);
    // 64 two-byte letters and one digit: 65 characters but 129 bytes.
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "é";
    EXPECT_EQ(failure_kind([&] { unlock::hash_pin(wide + "1"); }), K::PinTooLong);
    // Five two-byte letters are 10 bytes but still only 5 characters.
    EXPECT_EQ(failure_kind([] { unlock::hash_pin("ééééé"); }), K::PinTooShort);

    // The accepted edges: 6 ASCII characters, 6 characters that take 12 bytes, and exactly 128
    // bytes.
    for (const std::string& pin : {std::string("123456"), std::string("éééééé"), std::string(128, 'a')}) {
        const std::string v = unlock::hash_pin(pin);
        // 31 characters of prefix, 22 of salt, one '$' and 43 of hash make 97. In unpadded base64
        // those are a 16-byte salt and a 32-byte hash.
        EXPECT_EQ(v.size(), 97u);
        EXPECT_EQ(v.rfind("$argon2id$v=19$m=65536,t=3,p=1$", 0), 0u) << v;
    }
}

TEST(PinHash, EachHashHasItsOwnSaltAndVerifies) {
    TempDir dir;
    // The same PIN is hashed twice, so a difference between the results can come only from the
    // salt.
    const std::string a = unlock::hash_pin("segredo1");
    const std::string b = unlock::hash_pin("segredo1");
    EXPECT_NE(a, b);
    const std::string prefix = "$argon2id$v=19$m=65536,t=3,p=1$";
    // Must hold before the loop and the index below, which rely on fixed positions in the string.
    ASSERT_EQ(a.size(), 97u);
    EXPECT_EQ(a.substr(0, prefix.size()), prefix);
    EXPECT_EQ(a[prefix.size() + 22], '$');
    for (std::size_t i = prefix.size(); i < a.size(); ++i) {
        // This position holds the '$' between salt and hash, checked just above. The rest must be
        // from the base64 alphabet, with no '=' padding.
        if (i == prefix.size() + 22) continue;
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '+' || a[i] == '/') << a;
    }
    // The file is written before the store is built, so this also covers the way from the written
    // form back to a usable verifier.
    test_write(dir / "pin.json", unlock::write_stored_pin({a, std::chrono::system_clock::now()}));
    unlock::PinStore pins(dir / "pin.json", test_write);
    EXPECT_NO_THROW(unlock::verify_against_verifier(pins, "segredo1"));
    EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "segredo2"); }),
              unlock::UnlockErrorKind::ProofInvalid);
}

// The app's suites ask the service they start for Argon2's cheapest cost; only
// a build configured for tests honours that, it says so in the log, and a hash
// made that way still verifies (the tests above hash at the full cost).
TEST(PinHash, TheCheapTestCostIsHonouredOnlyByATestBuildAndLogged) {
    TempDir dir;
    std::string cheap;
    std::string logged;
    {
        auto out = std::make_shared<std::ostringstream>();
        // The capture lasts until the end of this block, so the hash has to be made inside it for
        // its log line to reach the stream.
        murvello_service::logging::ScopedTestLogging logs(std::make_shared<spdlog::sinks::ostream_sink_mt>(*out),
                                                          murvello_service::logging::Filter::info());
        ::setenv("MURVELLO_TEST_CHEAP_PIN_HASH", "1", 1);
        cheap = unlock::hash_pin("segredo1");
        ::unsetenv("MURVELLO_TEST_CHEAP_PIN_HASH");
        logged = out->str();
    }
#if defined(MURVELLO_TEST_HOOKS) && MURVELLO_TEST_HOOKS
    // The lowered cost is written into the hash string itself, which is why verification below
    // works without the variable being set.
    EXPECT_EQ(cheap.rfind("$argon2id$v=19$m=8,t=1,p=1$", 0), 0u) << cheap;
    EXPECT_NE(logged.find("só para testes, nunca em uso real"), std::string::npos) << logged;
#else
    EXPECT_EQ(cheap.rfind("$argon2id$v=19$m=65536,t=3,p=1$", 0), 0u) << cheap;
    // Without the test hooks the variable has no effect and is not even mentioned in the log.
    EXPECT_EQ(logged.find("MURVELLO_TEST_CHEAP_PIN_HASH"), std::string::npos) << logged;
#endif
    test_write(dir / "pin.json", unlock::write_stored_pin({cheap, std::chrono::system_clock::now()}));
    unlock::PinStore pins(dir / "pin.json", test_write);
    EXPECT_NO_THROW(unlock::verify_against_verifier(pins, "segredo1"));
    EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "segredo2"); }),
              unlock::UnlockErrorKind::ProofInvalid);
}

TEST(PinStore, SetPinWritesTheExactFile) {
    TempDir dir;
    unlock::PinStore pins(dir / "pin.json", test_write);
    // With no file on disk the store starts out as not set, and the first set_pin needs no earlier
    // PIN.
    EXPECT_FALSE(pins.has_local_verifier());
    const std::string v = pins.set_pin("123456");
    EXPECT_TRUE(pins.has_local_verifier());
    EXPECT_FALSE(std::filesystem::exists(dir / "parental-pin.json"));
    const std::string file = read_file(dir / "pin.json");
    // The layout is compared byte for byte: two-space indent, hash before date, and the same
    // verifier that set_pin returned.
    const std::string head = "{\n  \"argon2_hash\": \"" + v + "\",\n  \"updated_at\": \"";
    // Both ends are asserted first because the next check cuts the date out by their lengths: it
    // starts after the head and stops 3 bytes before the end, at the quote, newline and brace.
    ASSERT_EQ(file.substr(0, head.size()), head) << file;
    ASSERT_EQ(file.substr(file.size() - 3), "\"\n}") << "no newline after the closing brace";
    EXPECT_TRUE(is_rfc3339_utc(file.substr(head.size(), file.size() - 3 - head.size()))) << file;
    EXPECT_EQ(std::filesystem::status(dir / "pin.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A new store reads it back.
    unlock::PinStore again(dir / "pin.json", test_write);
    EXPECT_NO_THROW(unlock::verify_against_verifier(again, "123456"));
}

TEST(PinStore, FailedWriteKeepsTheOldVerifier) {
    TempDir dir;
    bool fail = false;
    // The writer takes the flag by reference, so the same store can succeed once and then fail.
    // Its runtime_error reaches the caller as an UnlockFailure of kind Internal.
    unlock::PinStore pins(dir / "pin.json", [&](const std::filesystem::path& p, const std::string& b) {
        if (fail) throw std::runtime_error("disco cheio");
        test_write(p, b);
    });
    pins.set_pin("111111");
    fail = true;
    EXPECT_EQ(failure_kind([&] { pins.set_pin("222222"); }), unlock::UnlockErrorKind::Internal);
    // A new verifier takes effect only once it has been written. Otherwise the PIN in use and the
    // one on disk would differ until the next start.
    EXPECT_NO_THROW(unlock::verify_against_verifier(pins, "111111"));
}

TEST(PinStore, LoadingCases) {
    const auto now = "\"2026-01-02T03:04:05Z\"";
    // Loading needs both a string hash and a valid date, though the date may carry an offset such
    // as +02:00. A repeated key makes the file unreadable, and a two-element array is accepted as
    // hash then date. The hash text is not checked at this point, so "x" counts as set, while a
    // proper Argon2 string without a date does not.
    struct {
        const char* content;  // nullptr: no file
        bool set;
    } cases[] = {
        {nullptr, false},
        {"{\"argon2_hash\": \"x\", \"updated_at\": \"2026-01-02T03:04:05+02:00\"}", true},
        {"{\"argon2_hash\": \"$argon2id$v=19$m=8,t=1,p=1$AAAAAAAAAAA$AAAAAAAAAAA\"}", false},
        {"{\"argon2_hash\": \"x\", \"updated_at\": \"ontem\"}", false},
        {"{not json", false},
        {"{\"argon2_hash\": \"a\", \"argon2_hash\": \"b\", \"updated_at\": \"2026-01-02T03:04:05Z\"}", false},
        {"[\"$argon2id$x\", \"2026-01-02T03:04:05.5Z\"]", true},
        {"{\"argon2_hash\": 5, \"updated_at\": \"2026-01-02T03:04:05Z\", \"outro\": 1}", false},
    };
    (void)now;
    for (const auto& c : cases) {
        // A null content cannot be used as trace text, so the case without a file gets a label.
        SCOPED_TRACE(c.content ? c.content : "(none)");
        TempDir dir;
        if (c.content) test_write(dir / "pin.json", c.content);
        unlock::PinStore pins(dir / "pin.json", test_write);
        EXPECT_EQ(pins.has_local_verifier(), c.set);
        // Whatever pin.json holds, it never fills the document slot, which has its own file.
        EXPECT_FALSE(pins.has_document_verifier());
    }
}

TEST(PinStore, NonArgonVerifierCountsAsSetAndAcceptsNothing) {
    TempDir dir;
    test_write(dir / "pin.json", R"({"argon2_hash": "x", "updated_at": "2026-01-02T03:04:05Z"})");
    unlock::PinStore pins(dir / "pin.json", test_write);
    EXPECT_TRUE(pins.has_local_verifier());
    // The PIN equals the stored text and is still refused, so there is no fallback to comparing
    // plain text. The kind is Internal, not ProofInvalid, because the fault lies in the stored
    // value and not in the PIN.
    EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "x"); }), unlock::UnlockErrorKind::Internal);
    EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "123456"); }), unlock::UnlockErrorKind::Internal);
}

TEST(PinStore, VerifierFormsFromElsewhere) {
    TempDir dir;
    // Costs of m=4096 and t=1 differ from those hash_pin uses, so verification has to take them
    // from the string.
    const std::string v = cheap_verifier("abcdef", 4096, 1);
    // A string that parses but can never match, such as another algorithm or one with no hash
    // part, is reported like a wrong PIN. One that does not parse, for want of the leading '$' or
    // because of the '!' in its salt, gives Internal.
    struct {
        std::string verifier;
        unlock::UnlockErrorKind expected;  // for the right PIN; Internal means no PHC at all
        bool ok;
    } cases[] = {
        {v, {}, true},
        // Costs left out take m=19456, t=2, p=1.
        {replace_all(cheap_verifier("abcdef", 19456, 2), "$m=19456,t=2,p=1", ""), {}, true},
        {replace_all(v, "argon2id", "argon2i"), unlock::UnlockErrorKind::ProofInvalid, false},
        {"$scrypt$ln=4,r=8,p=1$c2FsdA$aGFzaA", unlock::UnlockErrorKind::ProofInvalid, false},
        {"$argon2id$v=19$m=4096,t=1,p=1$c2FsdHNhbHRzYWx0", unlock::UnlockErrorKind::ProofInvalid, false},
        {"argon2id$v=19", unlock::UnlockErrorKind::Internal, false},
        {"$argon2id$v=19$m=4096,t=1,p=1$c2Fs!dA$aGFzaA", unlock::UnlockErrorKind::Internal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verifier);
        test_write(dir / "pin.json", unlock::write_stored_pin({c.verifier, std::chrono::system_clock::now()}));
        unlock::PinStore pins(dir / "pin.json", test_write);
        if (c.ok) {
            EXPECT_NO_THROW(unlock::verify_against_verifier(pins, "abcdef"));
            // One changed letter must fail, which shows that the accepted forms are really
            // compared and not waved through.
            EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "abcdeg"); }),
                      unlock::UnlockErrorKind::ProofInvalid);
        } else {
            EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(pins, "abcdef"); }), c.expected);
        }
    }
}

TEST(PinStore, DocumentVerifierWinsAndIsRemovable) {
    TempDir dir;
    unlock::PinStore pins(dir / "pin.json", test_write);
    test_write(dir / "pin.json", unlock::write_stored_pin({cheap_verifier("local1"), std::chrono::system_clock::now()}));
    // Built after the file was written, so this store holds the local verifier.
    unlock::PinStore loaded(dir / "pin.json", test_write);
    loaded.store_verifier(cheap_verifier("parent1"));
    EXPECT_TRUE(loaded.has_document_verifier());
    EXPECT_TRUE(std::filesystem::exists(dir / "parental-pin.json"));
    EXPECT_NO_THROW(unlock::verify_against_verifier(loaded, "parent1"));
    // While a document verifier is set, the local PIN is refused outright; it is not tried as a
    // second chance.
    EXPECT_EQ(failure_kind([&] { unlock::verify_against_verifier(loaded, "local1"); }),
              unlock::UnlockErrorKind::ProofInvalid);
    // An empty optional clears the slot and deletes its file.
    loaded.store_verifier(std::nullopt);
    EXPECT_FALSE(loaded.has_document_verifier());
    EXPECT_FALSE(std::filesystem::exists(dir / "parental-pin.json"));
    EXPECT_NO_THROW(loaded.store_verifier(std::nullopt)) << "removing twice is fine";
    // The local verifier was kept all along and applies again as soon as the document one is gone.
    EXPECT_NO_THROW(unlock::verify_against_verifier(loaded, "local1"));
}

TEST(PinStore, HashPinRequestStoresNothing) {
    TempDir dir;
    FakeHost host(dir.path());
    pipe_server::ConnectionContext ctx;
    // The request goes straight to the dispatcher with no hello exchange before it, so the context
    // is marked as already past that step.
    ctx.hello_done = true;
    const auto r = pipe_server::dispatch(host, ctx, R"({"v":1,"id":"1","type":"hash_pin","payload":{"pin":"123456"}})");
    ASSERT_TRUE(r.reply.ok);
    EXPECT_EQ(r.reply.payload->at("argon2_hash").get<std::string>().size(), 97u);
    // The reply carries the verifier for the caller to keep, and neither slot may change on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "pin.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "parental-pin.json"));
}

// Two first-time set_pin requests at once: only one may skip the proof, and the
// file and the slot end with the same verifier.
TEST(PinStore, ConcurrentSetPinRequestsAreSerialised) {
    TempDir dir;
    FakeHost host(dir.path());
    // Sized before the threads start, so each one writes to its own element and the vector never
    // reallocates under them.
    std::vector<pipe_server::DispatchResult> results(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread may still be
        // starting. The PINs become pin-000 and pin-100, both long enough to pass the length rule.
        threads.emplace_back([&, i] {
            pipe_server::ConnectionContext ctx;
            ctx.hello_done = true;
            results[i] = pipe_server::dispatch(
                host, ctx, R"({"v":1,"id":"1","type":"set_pin","payload":{"pin":"pin-)" + std::to_string(i) + "00\"}}");
        });
    }
    for (auto& t : threads) t.join();
    // Adding the two flags counts the successes: 1 means one request won. 2 would mean both had
    // seen an empty store, and one PIN would have silently replaced the other.
    const int ok = results[0].reply.ok + results[1].reply.ok;
    EXPECT_EQ(ok, 1);
    const auto& winner = results[0].reply.ok ? results[0] : results[1];
    const auto& loser = results[0].reply.ok ? results[1] : results[0];
    // The loser runs after the winner has stored its PIN, so it is treated as a change of PIN,
    // which needs a proof.
    EXPECT_EQ(loser.reply.error->code, "proof_required");
    // The file must hold the very verifier the winner was given, not one left by the refused
    // request.
    EXPECT_NE(read_file(dir / "pin.json").find(winner.reply.payload->at("argon2_hash").get<std::string>()),
              std::string::npos);
}

TEST(PinStore, LoadingLogsWhatItFinds) {
    auto out = std::make_shared<std::ostringstream>();
    // The captured text builds up over the whole test, so each later step looks for a message or
    // file name that the earlier steps cannot have logged.
    murvello_service::logging::ScopedTestLogging logs(std::make_shared<spdlog::sinks::ostream_sink_mt>(*out),
                                                      murvello_service::logging::Filter::info());
    TempDir dir;
    { unlock::PinStore missing(dir / "pin.json", test_write); }
    EXPECT_EQ(out->str(), "") << "a missing file is simply not set";

    test_write(dir / "pin.json", R"({"argon2_hash": "x", "updated_at": "2026-01-02T03:04:05Z"})");
    { unlock::PinStore odd(dir / "pin.json", test_write); }
    // Such a file still counts as set, so this log line is what explains why no PIN works.
    EXPECT_NE(out->str().find("o arquivo guarda um hash que não é Argon2; nenhum PIN será aceito por ele"),
              std::string::npos);
    // The log gives the file name alone, without its folder.
    EXPECT_NE(out->str().find("arquivo=\"pin.json\""), std::string::npos) << out->str();

    // Cut-off JSON in the second file. The store still gets built and the slot is treated as not
    // set, with the log naming which of the two files was unreadable.
    test_write(dir / "parental-pin.json", "{");
    { unlock::PinStore broken(dir / "pin.json", test_write); }
    EXPECT_NE(out->str().find("arquivo de PIN ilegível; tratando como não configurado"), std::string::npos);
    EXPECT_NE(out->str().find("arquivo=\"parental-pin.json\""), std::string::npos);
}
