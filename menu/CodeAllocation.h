#pragma once

// The proposal of node codes. A node's code is its parent's code followed by a segment of its
// own; a management area's parent is written "0" and its code is the segment alone. The
// proposal starts at the number of the parent's children plus one, in at least three digits,
// and climbs past taken codes: a free segment below that start is not reused.

#include <QString>

namespace rulfex {

class MenuCodeQueries;

// Whether the user group `group` has a node with the code `code`. Throws rulfex::Exception
// ("Nodo No Válido") for an empty code.
bool nodeExists(MenuCodeQueries &queries, qint16 group, const QString &code);

// The proposed code of a new node under `parent` ("0" for a management area) in the current
// user group. When segment 1000 is taken while the count stands at 999, the proposal goes past
// the greatest code instead. Throws rulfex::Exception for no current group or an empty parent,
// and passes on what the queries throw.
QString proposeNodeCode(MenuCodeQueries &queries, const QString &parent);

} // namespace rulfex
