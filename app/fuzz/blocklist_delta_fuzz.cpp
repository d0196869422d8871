// A base list and a delta from the catalog, merged: any bytes. The input is
// split at its first NUL into the base and the delta.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/delta_merge.h"
#include "core/blocklists/domain_lines.h"

namespace {
void write(const QString& path, const char* data, std::size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
    f.write(data, static_cast<qint64>(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    const std::size_t baseSize = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size;
    const QString base = dir.filePath(QStringLiteral("base.txt"));
    const QString delta = dir.filePath(QStringLiteral("delta.txt"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    write(base, bytes, baseSize);
    write(delta, nul ? bytes + baseSize + 1 : bytes, nul ? size - baseSize - 1 : 0);
    try {
        (void)murvello::applyDeltaByMergeNow(base, delta, out);
        // Whatever came in, every line written is a read line: trimmed, not blank, no comment.
        murvello::DomainLineReader reader(out);
        while (reader.next()) {
            if (reader.line().empty() || reader.line().front() == '#') __builtin_trap();
        }
    } catch (const murvello::BlocklistError&) {
    }
    return 0;
}
