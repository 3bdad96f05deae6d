#pragma once

// The rules of the menu tree that hold for every stored row, whatever a client sends: the shape of
// a node code against its parent's, and the kind of value a column accepts. These checks need no
// database; the apply path adds the ones that read it (the group and the parent exist, a node with
// children keeps them). Each refusal throws rulfex::Exception with a Spanish message.

#include "platform/dataset/DataTypes.h"

#include <QString>
#include <QVariant>

namespace rulfex::server {

// The parent code of a management area.
inline constexpr char topParentCode[] = "0";
// The shortest segment a node adds to its parent's code.
inline constexpr int minSegmentLength = 3;

// Refuses a blank code, a blank or missing parent, and a code that is not the parent's code
// (nothing for a management area) followed by one segment of at least three characters that is
// not blank.
void checkCodeShape(const QString &code, const QString &parentCode);

// Refuses a value that no column of `column`'s type holds: a list or map anywhere, and for text
// columns anything but text, bytes of valid UTF-8 being read as text.
void checkValueKind(const QVariant &value, const FieldDef &column);

} // namespace rulfex::server
