/*
 * Checks how several assigned rule sets become one document to apply, and how items of that
 * document are traced back to the parental sets they came from. The tests build documents in
 * memory, pass them to mergeRuleSets, and hand the result with the same documents to
 * causeOriginsOf. What ties the two together is the id prefix: a merged item is named by the
 * position of its set in the merge order, and the origin maps lead from that name back to the set
 * and the item's own id. The helpers for priority bands and for collapsing items by key are also
 * tested alone.
 */
#include <gtest/gtest.h>

#include "core/apply/cause_origins.h"
#include "core/apply/rule_set_merge.h"

namespace murvello {
namespace {

// The two ids differ only in their last digit. The causes test writes B in upper case, which sorts
// it ahead of A because "A" comes before "a" by code unit.
const QString kParentalA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString kParentalB = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");

// The default target is a domain, so a rule built without a target cannot become a cause in the
// tests further down.
Rule rule(const QString& id, std::int64_t priority, RuleTarget target = DomainTarget{QStringLiteral("x.example")},
          std::optional<QString> modeId = std::nullopt) {
    Rule r;
    r.id = id;
    r.priority = priority;
    r.target = std::move(target);
    r.modeId = std::move(modeId);
    return r;
}

Quota quota(const QString& id, std::int64_t priority, RuleTarget target) {
    Quota q;
    q.id = id;
    q.priority = priority;
    q.target = std::move(target);
    q.minutesPerDay = 30;
    return q;
}

RuleSetDocument doc(const QString& id, RuleSetMode mode, std::int64_t version, std::vector<Rule> rules = {}) {
    RuleSetDocument d;
    d.rulesetId = id;
    d.mode = mode;
    d.version = version;
    d.rules = std::move(rules);
    return d;
}

// `count` code points outside the basic plane: twice as many UTF-16 units.
QString emoji(int count) {
    // U+1F600 lies above U+FFFF and takes a surrogate pair, so emoji(200) has a QString size of
    // 400. That separates a limit counted in code points from one counted in UTF-16 units.
    const std::vector<char32_t> points(static_cast<std::size_t>(count), U'\U0001F600');
    return QString::fromUcs4(points.data(), count);
}

AppTarget app(const char* exe) { return AppTarget{RulePlatform::windows, QString::fromLatin1(exe), std::nullopt}; }

TEST(SyncMerge, NothingToMergeAndOneDocumentKeepItsOwnShape) {
    EXPECT_FALSE(mergeRuleSets({}, std::nullopt));

    RuleSetDocument parental = doc(QStringLiteral("p"), RuleSetMode::parental, 7, {rule("r1", 10), rule("r2", 100)});
    parental.updatedAt = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);
    struct Case {
        std::optional<std::int64_t> last;
        std::int64_t version;
    };
    // The version is the larger of the document's own and the last applied plus one. With 7 as its
    // own: last 3 gives max(7, 4) = 7, last 7 gives 8, and last 20 gives 21.
    for (const Case c : {Case{std::nullopt, 7}, Case{3, 7}, Case{7, 8}, Case{20, 21}}) {
        const auto merged = mergeRuleSets({parental}, c.last);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->document.version, c.version);
        // No prefixes, no bands, even for a parental set; updated_at kept.
        EXPECT_EQ(merged->document.rules[0].id, "r1");
        EXPECT_EQ(merged->document.rules[1].priority, 100);
        EXPECT_EQ(merged->document.updatedAt, parental.updatedAt);
        EXPECT_EQ(merged->sourceIds, std::vector<QString>{"p"});
        EXPECT_EQ(merged->ruleOrigins.at("r2"), (RuleOrigin{"p", "r2"}));
    }
}

TEST(SyncMerge, ParentalFirstWithPrefixesBandsPinFrictionAndSummedVersion) {
    // Id "b" sorts before "z" and this set is also passed first, so finding "z" in front proves
    // that mode outranks both id and input order.
    RuleSetDocument personal = doc(QStringLiteral("b"), RuleSetMode::personal, 4,
                                   {rule("r", 10), rule("m-rule", 50, DomainTarget{"y.example"}, "m1"), rule("s", 100)});
    personal.modes.push_back(ModeDefinition{"m1", "Foco", true, std::nullopt});
    personal.friction = Friction{FrictionType::delay, 60};
    personal.defaultAction = RuleAction::block;
    personal.updatedAt = QDateTime::fromString("2026-03-02T10:00:00Z", Qt::ISODate);
    personal.updatedBy = QStringLiteral("personal-user");
    RuleSetDocument parental = doc(QStringLiteral("z"), RuleSetMode::parental, 9, {rule("p0", 0), rule("p10", 10)});
    // The quota's priority is ranked together with the rules' priorities. Its 100 makes the
    // parental values {0, 10, 100}, which is why p10 lands in the middle of the band and not at
    // its top.
    parental.quotas.push_back(quota("q", 100, app("game.exe")));
    parental.friction = Friction{FrictionType::delay, 600};  // ignored: a parental set is a PIN
    // The parental set leads the merge, yet the result is expected at schema version 2, so this
    // field is not simply copied from the first document.
    parental.schemaVersion = 1;
    parental.parentalPin = ParentalPin{QStringLiteral("$argon2id$x"), true, QString()};
    parental.updatedAt = QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate);

    const auto merged = mergeRuleSets({personal, parental}, std::nullopt);
    ASSERT_TRUE(merged);
    const RuleSetDocument& d = merged->document;
    EXPECT_EQ(merged->sourceIds, (std::vector<QString>{"z", "b"}));
    EXPECT_EQ(d.rulesetId, "z");
    EXPECT_EQ(d.mode, RuleSetMode::parental);
    // Without a last applied version the merged one is the sum of the sources: 4 + 9 = 13.
    EXPECT_EQ(d.version, 13);
    EXPECT_EQ(d.schemaVersion, 2);
    EXPECT_EQ(d.defaultAction, RuleAction::block);
    EXPECT_EQ(d.friction.type, FrictionType::pin);
    EXPECT_FALSE(d.friction.seconds);
    // The later of the two times wins, here that of the personal set, although updatedBy below
    // follows the first document.
    EXPECT_EQ(d.updatedAt, personal.updatedAt);
    EXPECT_EQ(d.updatedBy, std::nullopt);  // that of the first document in order
    ASSERT_TRUE(d.parentalPin);
    EXPECT_EQ(d.parentalPin->argon2Hash, "$argon2id$x");

    // The personal band ends at 499 and the parental one starts at 500, so no personal rule can
    // outrank a parental one, whatever priority it was given. Order within a set is kept.
    std::vector<std::pair<QString, std::int64_t>> rules;
    for (const auto& r : d.rules) rules.emplace_back(r.id, r.priority);
    // Parental {0, 10, 100} -> {500, 750, 1000}; personal {10, 50, 100} -> {0, 249, 499}.
    EXPECT_EQ(rules, (std::vector<std::pair<QString, std::int64_t>>{
                         {"0/p0", 500}, {"0/p10", 750}, {"1/r", 0}, {"1/m-rule", 249}, {"1/s", 499}}));
    EXPECT_EQ(d.quotas.at(0).id, "0/q");
    EXPECT_EQ(d.quotas.at(0).priority, 1000);
    // The rule's reference gets the same prefix as the mode's own id below; if only one of them
    // changed, the rule would point at a mode that does not exist.
    EXPECT_EQ(d.rules[3].modeId, "1/m1");
    EXPECT_EQ(d.modes.at(0).id, "1/m1");
    EXPECT_EQ(merged->ruleOrigins.at("1/m-rule"), (RuleOrigin{"b", "m-rule"}));
    EXPECT_EQ(merged->quotaOrigins.at("0/q"), (RuleOrigin{"z", "q"}));

    // The version always climbs above the one applied last.
    EXPECT_EQ(mergeRuleSets({personal, parental}, 12)->document.version, 13);
    // The sum is still 13, but 13 was already applied, so the result moves to 14. With 12 applied
    // last, the sum was enough.
    EXPECT_EQ(mergeRuleSets({personal, parental}, 13)->document.version, 14);
    EXPECT_EQ(mergeRuleSets({personal, parental}, 40)->document.version, 41);

    // An empty "set_by" never reaches the service: every child's service refuses it.
    const Json json = d.toJson();
    EXPECT_FALSE(json.at("parental_pin").contains("set_by")) << json.dump();
}

TEST(SyncMerge, PersonalSetsKeepPrioritiesAndTakeTheLongestDelay) {
    // Sets "a" and "B" both hold a rule called "r". The prefixes keep them apart in the merged
    // document as "1/r" and "0/r".
    RuleSetDocument a = doc(QStringLiteral("a"), RuleSetMode::personal, 1, {rule("r", 10)});
    a.friction = Friction{FrictionType::delay, 30};
    RuleSetDocument b = doc(QStringLiteral("B"), RuleSetMode::personal, 2, {rule("r", 77)});
    b.friction = Friction{FrictionType::delay, 90};
    RuleSetDocument c = doc(QStringLiteral("c"), RuleSetMode::personal, 3);
    c.friction = Friction{FrictionType::delay, 90};
    // Kept out of the first merge, because a single PIN among the personal sets decides the
    // friction whatever the delays are.
    RuleSetDocument pinned = doc(QStringLiteral("d"), RuleSetMode::personal, 1);
    pinned.friction = Friction{FrictionType::pin, std::nullopt};

    const auto merged = mergeRuleSets({c, a, b}, std::nullopt);
    ASSERT_TRUE(merged);
    // "B" < "a" < "c" by code unit.
    EXPECT_EQ(merged->sourceIds, (std::vector<QString>{"B", "a", "c"}));
    EXPECT_EQ(merged->document.mode, RuleSetMode::personal);
    EXPECT_EQ(merged->document.rules[0].id, "0/r");
    // This is B's rule with its original 77. Bands apply only when a parental set takes part in a
    // merge of several.
    EXPECT_EQ(merged->document.rules[0].priority, 77);
    EXPECT_EQ(merged->document.rules[1].priority, 10);
    EXPECT_EQ(merged->document.friction.seconds, 90);
    EXPECT_FALSE(merged->document.parentalPin);
    EXPECT_EQ(mergeRuleSets({a, pinned}, std::nullopt)->document.friction.type, FrictionType::pin);
}

TEST(SyncMerge, PriorityBandsRankDistinctValues) {
    using merge_detail::PriorityBands;
    using Map = std::map<std::int64_t, std::int64_t>;
    // No values give an empty map, and a single distinct value takes the low end of the band.
    EXPECT_EQ(PriorityBands::rank({}, 500, 1000), Map{});
    EXPECT_EQ(PriorityBands::rank({42, 42}, 500, 1000), (Map{{42, 500}}));
    EXPECT_EQ(PriorityBands::rank({100, 10}, 500, 1000), (Map{{10, 500}, {100, 1000}}));
    // The repeated 50 counts once, leaving three ranks. The middle one is 0 + 499 * 1 / 2 = 249.5,
    // cut down to 249.
    EXPECT_EQ(PriorityBands::rank({10, 50, 100, 50}, 0, 499), (Map{{10, 0}, {50, 249}, {100, 499}}));
}

TEST(SyncMerge, CollapseKeepsTheLatestPerKeyInFirstSeenOrder) {
    struct Item {
        QString key;
        int at;
        int tag;
    };
    // Tag 3 has the same time as tag 1 and replaces it, tag 4 is older and loses on arrival, and
    // tag 5 replaces tag 2. The superseded list therefore reads 1, 4, 2, in the order the losses
    // happen.
    const std::vector<Item> items{{"a", 5, 1}, {"b", 1, 2}, {"a", 5, 3}, {"a", 2, 4}, {"b", 9, 5}};
    const auto result = collapseLatestPerField<Item, QString>(
        items, std::function<QString(const Item&)>([](const Item& i) { return i.key; }),
        [](const Item& i) { return i.at; });
    std::vector<int> latest;
    for (const auto& i : result.latest) latest.push_back(i.tag);
    std::vector<int> superseded;
    for (const auto& i : result.superseded) superseded.push_back(i.tag);
    EXPECT_EQ(latest, (std::vector<int>{3, 5}));
    // Equal times: the later wins; an older item loses at once.
    EXPECT_EQ(superseded, (std::vector<int>{1, 4, 2}));
}

TEST(SyncCauseOrigins, OnlyParentalBackendItemsOnAppsAndCategoriesAreCauses) {
    // Only "app", "cat" and the 200 emoji rule should become causes. "site" targets a domain, and
    // the id of 201 letters is one over the limit. "grant-abc" is given no source here, so it has
    // to be left out without one.
    RuleSetDocument parental = doc(kParentalA, RuleSetMode::parental, 12,
                                   {rule("app", 10, app("game.exe")), rule("site", 10),
                                    rule("cat", 10, CategoryTarget{"adult"}), rule("grant-abc", 100, app("game.exe")),
                                    rule("credit", 100, app("game.exe")), rule(QString(201, QLatin1Char('x')), 10, app("a.exe")),
                                    rule(emoji(200), 10, app("b.exe"))});
    // Index 4 is the rule "credit". It shares its target with "app", so the target cannot be what
    // excludes it.
    parental.rules[4].source = QStringLiteral("credit");
    parental.quotas.push_back(quota("q", 5, CategoryTarget{"games"}));
    parental.quotas.push_back(quota("qsite", 5, DomainTarget{"y.example"}));
    RuleSetDocument upper = doc(kParentalB.toUpper(), RuleSetMode::parental, 3, {rule("u", 1, app("u.exe"))});
    // This parental set has an id that is not a UUID, so it yields neither causes nor a parental
    // source, though it still takes part in the merge and its version.
    RuleSetDocument local = doc(QStringLiteral("feito-aqui"), RuleSetMode::parental, 5, {rule("l", 1, app("l.exe"))});
    RuleSetDocument personal = doc(QStringLiteral("0a1b2c3d-0000-4000-8000-0000000000ff"), RuleSetMode::personal, 2,
                                   {rule("mine", 1, app("m.exe"))});

    const std::vector<RuleSetDocument> all{personal, local, upper, parental};
    const auto merged = mergeRuleSets(all, std::nullopt);
    ASSERT_TRUE(merged);
    const CauseOrigins causes = causeOriginsOf(*merged, all);

    // Sorted by code unit: B in upper case, A, "feito-aqui", then the personal set.
    EXPECT_EQ(causes.fingerprint, kParentalB.toUpper() + "@22");
    std::vector<QString> keys;
    for (const auto& [id, entry] : causes.entries) keys.push_back(id);
    // 200 emoji are 200 code points (400 UTF-16 units): accepted.
    EXPECT_EQ(keys, (std::vector<QString>{"0/u", "1/app", "1/cat", "1/" + emoji(200), "1/q"}));
    // The entry is looked up by its merged id but holds the item's id without the prefix, as its
    // own set knows it. Set ids keep the letter case they came with.
    EXPECT_EQ(*causes.entry("1/q"), (CauseEntry{kParentalA, CauseKind::quota, "q"}));
    EXPECT_EQ(*causes.entry("0/u"), (CauseEntry{kParentalB.toUpper(), CauseKind::rule, "u"}));
    EXPECT_EQ(causes.parentalSources,
              (std::vector<ParentalSourceVersion>{{kParentalB.toUpper(), 3}, {kParentalA, 12}}));

    const Json json = causes.toJson();
    // The dumps are compared as text, so the order of the keys is part of what is checked.
    EXPECT_EQ(json.at("entries").at("1/q").dump(), R"({"rule_set_id":")" + kParentalA.toStdString() +
                                                     R"(","kind":"quota","id":"q"})");
    EXPECT_EQ(json.at("parental_sources").at(0).dump(),
              R"({"rule_set_id":")" + kParentalB.toUpper().toStdString() + R"(","version":3})");
}

TEST(SyncCauseOrigins, PersonalOnlyHasAFingerprintAndASingleParentalKeepsItsIds) {
    const std::vector<RuleSetDocument> personal{doc("a", RuleSetMode::personal, 1, {rule("r", 1, app("a.exe"))}),
                                                doc("b", RuleSetMode::personal, 2)};
    const CauseOrigins none = causeOriginsOf(*mergeRuleSets(personal, std::nullopt), personal);
    // Personal sets yield no causes, but the fingerprint still follows the merge: first id "a",
    // version 1 + 2 = 3.
    EXPECT_EQ(none.fingerprint, "a@3");
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.parentalSources.empty());

    const std::vector<RuleSetDocument> single{doc(kParentalA, RuleSetMode::parental, 12, {rule("r", 1, app("a.exe"))})};
    const CauseOrigins one = causeOriginsOf(*mergeRuleSets(single, std::nullopt), single);
    EXPECT_EQ(one.fingerprint, kParentalA + "@12");
    // A lone document is merged without prefixes, so the entry is found under plain "r".
    ASSERT_NE(one.entry("r"), nullptr);
    EXPECT_EQ(one.entry("r")->id, "r");

    // A quota id equal to a rule id replaces the rule's entry.
    RuleSetDocument clash = single[0];
    // Rules and quotas share one key space in the entries, so this quota lands on the key the rule
    // already holds. One entry must remain, not two.
    clash.quotas.push_back(quota("r", 1, app("a.exe")));
    const CauseOrigins replaced = causeOriginsOf(*mergeRuleSets({clash}, std::nullopt), {clash});
    ASSERT_EQ(replaced.entries.size(), 1u);
    EXPECT_EQ(replaced.entries[0].second.kind, CauseKind::quota);
}

}  // namespace
}  // namespace murvello
