#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "entry/link_relay.h"
#include "wait_until.h"

// Links of the app's scheme, opened while the app runs, reach that app.
namespace murvello {
namespace {

using testing::waitUntil;

TEST(EntryLinks, OnlyALinkOfTheAppsSchemeIsTakenFromTheArguments) {
    EXPECT_EQ(LinkRelay::linkIn({"murvello", "--flag", "https://example.com/auth-callback?code=x"}), std::nullopt);
    EXPECT_EQ(LinkRelay::linkIn({"murvello", "murvello://auth-callback?code=abc", "murvello://other"}),
              QUrl("murvello://auth-callback?code=abc"));
    EXPECT_EQ(LinkRelay::linkIn({}), std::nullopt);
}

TEST(EntryLinks, ALaterProcessHandsItsLinkToTheRunningApp) {
    QTemporaryDir dir;
    const QString name = dir.filePath("links");
    // Nobody listens: the process that has the link is the app itself.
    EXPECT_FALSE(LinkRelay::handOver(name, QUrl("murvello://auth-callback?code=1"), 500));

    LinkRelay running;
    ASSERT_TRUE(running.listen(name));
    QSignalSpy received(&running, &LinkRelay::linkReceived);
    // One app only: a second listener on the same name is refused.
    LinkRelay second;
    EXPECT_FALSE(second.listen(name));

    const QUrl link("murvello://auth-callback?code=f3a9%2Bz");
    ASSERT_TRUE(LinkRelay::handOver(name, link));
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }));
    EXPECT_EQ(received.first().first().toUrl(), link);
}

TEST(EntryLinks, WhatIsNotALinkOfTheAppIsDropped) {
    QTemporaryDir dir;
    const QString name = dir.filePath("links");
    LinkRelay running;
    ASSERT_TRUE(running.listen(name));
    QSignalSpy received(&running, &LinkRelay::linkReceived);
    ASSERT_TRUE(LinkRelay::handOver(name, QUrl("file:///etc/passwd")));
    ASSERT_TRUE(LinkRelay::handOver(name, QUrl("murvello://auth-callback?code=2")));
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toUrl(), QUrl("murvello://auth-callback?code=2"));
}

TEST(EntryLinks, ASocketLeftByAnAppThatEndedIsTakenOver) {
    QTemporaryDir dir;
    const QString name = dir.filePath("links");
    {
        // A file where the socket was, as a crashed app leaves it.
        QFile stale(name);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    LinkRelay running;
    EXPECT_TRUE(running.listen(name));
}

}  // namespace
}  // namespace murvello
