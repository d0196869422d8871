/*
 * Words the failure of a digest check and finds a printable name for an exception of unknown type.
 * errorTypeName() rethrows the pointer to learn what it holds: block-list errors answer with their
 * own typeName(), other standard exceptions with their demangled class name, the rest with a fixed
 * word.
 */
#include "core/blocklists/blocklist_errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace murvello {

// The base is built before the members, so the message reads category before it is moved from.
BlocklistIntegrityException::BlocklistIntegrityException(QString category, QString expected, QString actual)
    : BlocklistError(QStringLiteral("A lista de \"%1\" não confere com a assinatura publicada e foi descartada. "
                                    "A lista anterior continua valendo.")
                         .arg(category)),
      category_(std::move(category)), expected_(std::move(expected)), actual_(std::move(actual)) {}

QString BlocklistIntegrityException::toString() const {
    return QStringLiteral("BlocklistIntegrityException(%1: esperado %2, obtido %3)").arg(category_, expected_, actual_);
}

namespace {
QString demangled(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'd buffer, hence std::free as deleter.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString full = QString::fromUtf8(status == 0 && name ? name.get() : type.name());
    // Namespaces say nothing to the person reading the text.
    const qsizetype cut = full.lastIndexOf(QStringLiteral("::"));
    return cut >= 0 ? full.mid(cut + 2) : full;
}
}  // namespace

QString errorTypeName(std::exception_ptr error) {
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const BlocklistError& e) {
        return e.typeName();
    } catch (const std::exception& e) {
        return demangled(typeid(e));
    } catch (...) {
        return QStringLiteral("Object");
    }
}

}  // namespace murvello
