/*
 * Keeps one JSON object in a local setting, from command id to the instant the command was carried
 * out. Each operation does its reading, and any writing, within a single database callback, and
 * starts from the entries that are still live. Expired or unreadable entries are skipped on
 * reading and leave the stored text only when record or forget writes it back.
 */
#include "core/kid/granted_commands.h"

#include "core/rule_set/rule_set_document.h"
#include "core/store/database.h"
#include "core/store/settings_table.h"

#include <utility>

namespace murvello {

namespace {

const QString kKey = QString::fromLatin1(GrantedCommands::settingKey);

// The record as stored, less the entries older than the pending lifetime.
// Unreadable text or entries count as absent: at worst a command pending
// since then is carried out again while its rule has gone.
Json liveEntries(Connection& connection, const QDateTime& now, bool& pruned) {
    Json entries = Json::object();
    pruned = false;
    const auto stored = settings_table::get(connection, kKey);
    if (!stored) return entries;
    // Parsing without exceptions turns damaged text into a discarded value, which is not an object
    // and so takes the branch below.
    const Json read = Json::parse(stored->toStdString(), nullptr, false);
    if (!read.is_object()) {
        pruned = true;
        return entries;
    }
    for (const auto& [id, at] : read.items()) {
        QDateTime carriedOut;
        if (at.is_string()) {
            try {
                carriedOut = parseInstant(QString::fromStdString(at.get<std::string>()));
            } catch (const std::exception&) {
            }
        }
        // An entry exactly 24 hours old goes. One dated after now gives a negative difference and
        // stays. An instant that could not be read is still invalid here and goes too.
        if (!carriedOut.isValid() || carriedOut.secsTo(now) >= GrantedCommands::pendingLifetimeSecs) {
            pruned = true;
            continue;
        }
        entries[id] = at;
    }
    return entries;
}

// An empty record removes the setting instead of leaving an empty object behind.
void store(Connection& connection, const Json& entries) {
    if (entries.empty())
        settings_table::remove(connection, kKey);
    else
        settings_table::put(connection, kKey, QString::fromStdString(entries.dump()));
}

}  // namespace

QCoro::Task<bool> GrantedCommands::contains(QString commandId, QDateTime now) {
    const std::string id = commandId.toStdString();
    auto reading = database_.run([id, now](Connection& connection) {
        bool pruned = false;
        // The pruned flag is ignored because asking never writes.
        return liveEntries(connection, now, pruned).contains(id);
    });
    const bool found = co_await std::move(reading);
    co_return found;
}

QCoro::Task<void> GrantedCommands::record(QString commandId, QDateTime now) {
    const std::string id = commandId.toStdString();
    auto writing = database_.run([id, now](Connection& connection) {
        bool pruned = false;
        Json entries = liveEntries(connection, now, pruned);
        // Recording an id again overwrites its instant, so its 24 hours start anew.
        entries[id] = formatInstant(now).toStdString();
        store(connection, entries);
    });
    co_await std::move(writing);
}

QCoro::Task<void> GrantedCommands::forget(QString commandId, QDateTime now) {
    const std::string id = commandId.toStdString();
    auto writing = database_.run([id, now](Connection& connection) {
        bool pruned = false;
        Json entries = liveEntries(connection, now, pruned);
        const bool removed = entries.erase(id) > 0;
        // Writes when the id was there or when stale entries were dropped; otherwise the stored
        // text is already right.
        if (removed || pruned) store(connection, entries);
    });
    co_await std::move(writing);
}

}  // namespace murvello
