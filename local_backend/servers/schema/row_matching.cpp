/*
 * Decides whether a stored JSON cell passes a filter, and which of two cells sorts first. For a
 * single row, matches() goes through compareCell(), which tries instants for a timestamp column,
 * then numbers, then text. CellFilter answers the same question for many rows: its constructor
 * splits an "in" list into sets, inList() looks the cell up in them, and other operators go back
 * to the free matches(). For ordering, sortCell() parses a cell once and compareSortCells()
 * compares the parsed forms. A change to how compareCell() decides equality has to be repeated in
 * the sets and in inList().
 */
#include "servers/schema/row_matching.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "servers/http/json_fields.h"

namespace murvello::local_backend::row_matching {

using json = nlohmann::json;

namespace {

bool numeric(const QString& value, double* out) {
    bool ok = false;
    *out = value.toDouble(&ok);
    return ok;
}

int compareValues(const json& cell, const QString& operand) {
    const QString mine = cellText(cell);
    double a = 0, b = 0;
    // Numbers need a JSON number in the cell and a numeric operand: 10 against "9" gives 1, while
    // as text "10" would come before "9".
    if (cell.is_number() && numeric(operand, &b) && numeric(mine, &a)) return a < b ? -1 : (a > b ? 1 : 0);
    return QString::compare(mine, operand);
}

// Compares a stored value with a filter operand as the column's type does.
int compareCell(const ColumnSchema* column, const json& cell, const QString& operand) {
    if (column && column->isTimestamp()) {
        const auto a = instant(cellText(cell));
        const auto b = instant(operand);
        // Both sides must parse, else they are compared as values. 12:00+02:00 and 10:00Z on the
        // same day give 0 here, though their texts differ.
        if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
    }
    return compareValues(cell, operand);
}

}  // namespace

QStringList listItems(const QString& operand) {
    QString list = operand;
    QStringList items;
    if (!list.startsWith(QLatin1Char('(')) || !list.endsWith(QLatin1Char(')'))) return items;
    list = list.mid(1, list.size() - 2);
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list[i];
        // The escaped character is taken here and skipped, so an escaped quote does not toggle
        // `quoted`. A backslash at the very end has nothing to escape and is kept as text.
        if (quoted && c == QLatin1Char('\\') && i + 1 < list.size()) {
            current += list[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            items << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // No comma follows the last item, so it is added here; "()" therefore gives one empty item,
    // not none.
    items << current;
    return items;
}

std::optional<QDateTime> instant(const QString& text) {
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(QString(text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!when.isValid()) return std::nullopt;
    return when.toUTC();
}

bool matches(const ColumnSchema* column, const json& row, const QString& name, const QString& op, const QString& operand) {
    const std::string key = name.toStdString();
    // A missing key counts as null; indexing a const object with an absent key is undefined, hence
    // the test first.
    const json cell = row.contains(key) ? row[key] : json(nullptr);
    // Handled before the null check below, which would otherwise turn away the rows that "is null"
    // asks for.
    if (op == QLatin1String("is")) {
        if (operand == QLatin1String("null")) return cell.is_null();
        if (operand == QLatin1String("true")) return cell.is_boolean() && cell.get<bool>();
        if (operand == QLatin1String("false")) return cell.is_boolean() && !cell.get<bool>();
        return false;
    }
    // Any comparison with null is unknown, so the row is left out.
    if (cell.is_null()) return false;
    if (op == QLatin1String("in")) {
        const QStringList items = listItems(operand);
        return std::any_of(items.begin(), items.end(), [&](const QString& item) { return compareCell(column, cell, item) == 0; });
    }
    const int c = compareCell(column, cell, operand);
    if (op == QLatin1String("eq")) return c == 0;
    if (op == QLatin1String("neq")) return c != 0;
    if (op == QLatin1String("gt")) return c > 0;
    if (op == QLatin1String("gte")) return c >= 0;
    if (op == QLatin1String("lt")) return c < 0;
    if (op == QLatin1String("lte")) return c <= 0;
    return false;
}

SortCell sortCell(const ColumnSchema* column, const json& cell) {
    SortCell key;
    key.null = cell.is_null();
    if (key.null) return key;
    key.number = cell.is_number();
    key.text = cellText(cell);
    double value = 0;
    // Set for a numeric text in a cell of another JSON type too; `number` keeps the cell's own
    // type apart.
    if (numeric(key.text, &value)) key.numeric = value;
    if (column && column->isTimestamp()) key.when = instant(key.text);
    return key;
}

int compareSortCells(const SortCell& a, const SortCell& b) {
    if (a.when && b.when) return *a.when < *b.when ? -1 : (*a.when > *b.when ? 1 : 0);
    if (a.number && a.numeric && b.numeric) return *a.numeric < *b.numeric ? -1 : (*a.numeric > *b.numeric ? 1 : 0);
    return QString::compare(a.text, b.text);
}

}  // namespace murvello::local_backend::row_matching

namespace murvello::local_backend::row_matching {

namespace {

// Gives -0.0 and 0.0 one form, as they compare equal.
double normalised(double value) { return value == 0 ? 0.0 : value; }

}  // namespace

// The parameters are moved from, so the body reads the members. For
// "(7,abc,2024-01-01T10:00:00Z)", numbers_ holds 7, instants_ the date, nonInstantTexts_ 7 and
// abc, and nonInstantNonNumericTexts_ abc alone.
CellFilter::CellFilter(QString op, QString operand) : op_(std::move(op)), operand_(std::move(operand)) {
    if (op_ != QLatin1String("in")) return;
    const QStringList items = listItems(operand_);
    listSize_ = items.size();
    for (const QString& item : items) {
        texts_.insert(item);
        double value = 0;
        const bool number = numeric(item, &value);
        if (number) {
            // NaN does not equal itself, so a set lookup would not find it; a flag stands for it.
            if (std::isnan(value)) numberNaN_ = true;
            else numbers_.insert(normalised(value));
        } else {
            nonNumericTexts_.insert(item);
        }
        if (const auto when = instant(item)) {
            instants_.insert(when->toMSecsSinceEpoch());
            continue;
        }
        nonInstantTexts_.insert(item);
        if (!number) nonInstantNonNumericTexts_.insert(item);
        else if (std::isnan(value)) nonInstantNaN_ = true;
        else nonInstantNumbers_.insert(normalised(value));
    }
}

// As compareCell(column, cell, item) == 0 for some item: an instant meets the
// items that are instants as instants and the others as values; a value
// meets number items as numbers when both are numbers, else as text.
bool CellFilter::inList(const ColumnSchema* column, const json& cell) const {
    const QString mine = cellText(cell);
    const auto valueMeets = [&](const QSet<QString>& all, const QSet<QString>& nonNumeric, const QSet<double>& numbers,
                                bool nan) {
        double value = 0;
        if (cell.is_number() && numeric(mine, &value)) {
            if (nan || (!numbers.isEmpty() && (std::isnan(value) ? true : numbers.contains(normalised(value))))) return true;
            // Numeric items were already compared as numbers, so only the others are left to meet
            // as text.
            return nonNumeric.contains(mine);
        }
        // A cell that is no JSON number meets number items by spelling: the text "7" does not
        // match the item "7.0", while the number 7 does.
        return all.contains(mine);
    };
    if (column && column->isTimestamp()) {
        if (const auto when = instant(mine)) {
            // Items that are instants are settled here, so the fallback below uses only the sets
            // without them. A cell that does not parse as an instant meets the full sets instead.
            if (instants_.contains(when->toMSecsSinceEpoch())) return true;
            return valueMeets(nonInstantTexts_, nonInstantNonNumericTexts_, nonInstantNumbers_, nonInstantNaN_);
        }
    }
    return valueMeets(texts_, nonNumericTexts_, numbers_, numberNaN_);
}

bool CellFilter::matches(const ColumnSchema* column, const json& row, const QString& name) const {
    if (op_ != QLatin1String("in")) return row_matching::matches(column, row, name, op_, operand_);
    const std::string key = name.toStdString();
    const auto found = row.find(key);
    if (found == row.end() || found->is_null()) return false;
    return inList(column, *found);
}

}  // namespace murvello::local_backend::row_matching
