#pragma once

// Bounds on what a request may ask of the backend, checked before a body is
// parsed or kept: how deep its JSON nests, how large it is, how far a page
// reaches.

#include <QByteArray>
#include <QString>

#include <optional>

namespace murvello::local_backend::limits {

// JSON nested deeper than this is refused: no schema row or procedure
// argument comes close, and parsing or printing it recursively would not end well.
constexpr int kMaxJsonDepth = 64;
// A request body larger than this is refused (413) before it is read.
constexpr qint64 kMaxBodyBytes = 1024 * 1024;
// A realtime message larger than this closes its socket.
constexpr qint64 kMaxRealtimeMessageBytes = 1024 * 1024;
// Answers (HTTP or realtime) that a client leaves unread past this many
// bytes close its connection.
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
// Channels one realtime socket may join, and change bindings one join may
// ask for: each write is matched against every binding.
constexpr int kMaxJoinsPerSocket = 32;
constexpr int kMaxBindingsPerJoin = 32;
// A realtime socket that sends no heartbeat for this long is closed.
constexpr int kRealtimeHeartbeatTimeoutMs = 60 * 1000;
// An embedded select nested deeper than this is refused.
constexpr int kMaxSelectDepth = 16;
// Embedded tables one select may name, at every depth together: each is a
// lookup for every row read.
constexpr int kMaxSelectEmbeds = 32;
// Items of the "in" lists of one request's filters together, or of one
// realtime join's bindings.
constexpr int kMaxFilterListItems = 10000;
// The bytes of one read's answer: a read that would answer more is refused,
// as one past the row bound is.
constexpr qint64 kMaxAnswerBytes = 32 * 1024 * 1024;

// Whether the bytes, read as JSON, open no more than `limit` arrays and
// objects inside each other. A linear scan that reads strings, so a bracket
// inside one does not count; it does not judge whether the JSON is valid.
bool jsonDepthWithin(const QByteArray& bytes, int limit = kMaxJsonDepth);

// A page bound (offset, limit, a Range end): a whole non-negative number that
// fits an int; none otherwise.
std::optional<int> pageNumber(const QString& text);

}  // namespace murvello::local_backend::limits
