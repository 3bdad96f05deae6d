#pragma once

#include "platform/dataset/DatasetExport.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace rulfex {

// A filter expression, parsed once: comparisons (=, <>, <, >, <=, >=) between field names
// (bare, or as [name] or "name"), numbers (with an optional sign) and quoted texts ('S', with ''
// for a quote), `and`, `or`, `not` (any case; not binds tightest, then and, then or) and
// parentheses. `is null` and `is not null` test for null. A comparison with a null value is false.
// Two numbers compare as numbers; anything else compares as text (case counts; dates as
// yyyy-MM-dd HH:mm:ss).
class RULFEX_DATASET_EXPORT FilterExpression
{
public:
    // Throws rulfex::Exception naming the position of the fault when the text is malformed.
    explicit FilterExpression(const QString &text);
    ~FilterExpression();

    // `fieldValue` returns the value of a field by name and throws when there is no such field.
    bool matches(const std::function<QVariant(const QString &fieldName)> &fieldValue) const;
    QStringList fieldNames() const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

} // namespace rulfex
