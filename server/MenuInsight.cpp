/*
 * Answers questions about the groups' menus from memory: which nodes break a rule, where a program
 * is used, how two groups differ and what a group's members see. loadTrees() reads the rows into
 * one GroupTree per group and links them, and the look-ups work only after that link.
 * visibleNodes() then flattens a tree with parents before children, an order that the paths, the
 * comparison keys and the effective menu depend on. Only repairMenus() writes: inside one write
 * transaction it plans a group's moves, stores them and records each in the history.
 */
#include "server/MenuInsight.h"
#include "server/BranchRecoding.h"
#include "server/MenuHistory.h"
#include "server/MenuTreeRules.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <functional>
#include <set>
#include <span>

namespace rulfex::server {

namespace {

// Joins both the paths of names shown to users and the chains of codes in findings.
const QString nameSeparator = QStringLiteral(" > ");

// A stored row with its texts trimmed. An empty program marks a node that opens nothing, so it is
// treated as a folder.
struct Node
{
    QString code;
    QString name;
    QString parent;
    QString program;
};

// One group's rows with the links between them. Children are listed in code order.
struct GroupTree
{
    int group = 0;
    QString groupName;
    // A position in this list identifies a node in all the other members, so the list must not
    // change after link().
    QList<Node> nodes; // by code
    QHash<QString, qsizetype> byCode;
    // The children of a stored node are a slice of childIndexes (from childStart[i] to
    // childStart[i + 1]); those of a parent code no row holds (the top, a missing parent) are
    // kept apart by that code. One flat list instead of a list per parent keeps the loading of
    // many rows to a few allocations.
    QList<qsizetype> childStart;
    // Positions in nodes, grouped by parent. A row whose parent code is not stored does not appear
    // here.
    QList<qsizetype> childIndexes;
    QList<qsizetype> parentOf; // index of the stored parent, -1 when no row has its code
    bool hasRepeatedCodes = false; // two rows trimmed to one code: look-ups find the last
    QHash<QString, QList<qsizetype>> unstoredParentChildren;

    // The pointer leads into nodes, so it is good only while the tree lives and its list is
    // unchanged. An unknown code gives null.
    const Node *find(const QString &code) const
    {
        const auto it = byCode.constFind(code);
        return it == byCode.constEnd() ? nullptr : &nodes.at(*it);
    }
    bool isTop(const Node &node) const { return node.parent == QLatin1String(topParentCode); }
    bool hasMissingParent(const Node &node) const { return !isTop(node) && !find(node.parent); }
    // Same answer as the look-up by node, but read from parentOf without hashing a code, so it
    // needs link() to have run.
    bool hasMissingParent(qsizetype index) const
    {
        return parentOf.at(index) < 0 && !isTop(nodes.at(index));
    }
    // The children of the node at `index`, as childrenOf() its code finds them.
    std::span<const qsizetype> childrenOfNode(qsizetype index) const
    {
        // link() hands all the children of a repeated code to its last row. If rows 3 and 4 share
        // a code, asking for the children of row 3 must read the slice of row 4, since its own is
        // empty.
        if (hasRepeatedCodes)
            index = byCode.value(nodes.at(index).code);
        return childrenByOwner(index);
    }
    // Reads the slice exactly as link() stored it, without redirecting repeated codes. Two equal
    // neighbouring starts mean no children.
    std::span<const qsizetype> childrenByOwner(qsizetype index) const
    {
        return {childIndexes.constData() + childStart.at(index),
                size_t(childStart.at(index + 1) - childStart.at(index))};
    }
    // Works for codes that no row holds as well, such as the top. The span points into this tree's
    // own lists and must not outlive it.
    std::span<const qsizetype> childrenOf(const QString &code) const
    {
        const auto it = byCode.constFind(code);
        if (it != byCode.constEnd())
            return childrenByOwner(*it);
        const auto unstored = unstoredParentChildren.constFind(code);
        if (unstored == unstoredParentChildren.constEnd())
            return {};
        return {unstored->constData(), size_t(unstored->size())};
    }
    // Every list of siblings under one parent code, stored or not.
    template<typename Visit> void forEachSiblings(Visit visit) const
    {
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            // Taking the raw slice matters here: the earlier rows of a repeated code have an empty
            // one, so their common children are visited once and not once per row.
            if (const auto children = childrenByOwner(i); !children.empty())
                visit(children);
        }
        for (const QList<qsizetype> &children : unstoredParentChildren)
            visit(std::span<const qsizetype>(children.constData(), size_t(children.size())));
    }

    // Builds the look-ups once every row is in. A code held by two rows names the last of them,
    // as a look-up by code would find it.
    void link()
    {
        byCode.reserve(nodes.size());
        for (qsizetype i = 0; i < nodes.size(); ++i)
            byCode.insert(nodes.at(i).code, i);
        // A repeated code overwrites its earlier entry, so fewer keys than rows means that at
        // least one code is repeated.
        hasRepeatedCodes = byCode.size() != nodes.size();
        parentOf.fill(-1, nodes.size());
        // One slot more than there are nodes, so that the last node's slice has an end too.
        childStart.fill(0, nodes.size() + 1);
        // First pass of a counting sort: the number of children of node p is gathered in slot p +
        // 1, which leaves slot p free to become its start in the running sum.
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            const auto parent = byCode.constFind(nodes.at(i).parent);
            if (parent == byCode.constEnd()) {
                unstoredParentChildren[nodes.at(i).parent].append(i);
            } else {
                parentOf[i] = *parent;
                ++childStart[*parent + 1];
            }
        }
        // Turns the counts into starts. With three nodes, the first being the parent of the other
        // two, the slots 0, 2, 0, 0 become 0, 2, 2, 2: node 0 owns positions 0 and 1, the others
        // nothing.
        for (qsizetype i = 0; i < nodes.size(); ++i)
            childStart[i + 1] += childStart.at(i);
        childIndexes.resize(childStart.constLast());
        // The next free place in each parent's slice, starting as a copy of the starts without the
        // final end. As the rows are placed in ascending position, siblings stay in code order.
        QList<qsizetype> next(childStart.cbegin(), childStart.cend() - 1);
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (parentOf.at(i) >= 0)
                childIndexes[next[parentOf.at(i)]++] = i;
        }
    }
};

// A catalogue program: its module's installation decides whether members see it.
struct CatalogEntry
{
    bool installed = false;
};

using Catalog = QHash<QString, CatalogEntry>; // by upper-case program code

// The parameter that the statements here refer to as :g.
ParamValue groupParam(int group)
{
    return {QStringLiteral("g"), FieldType::SmallInt, group};
}

// Both the catalogue's keys and the codes looked up in it take this form, so blanks around a code
// and its case never keep a match from being found.
QString programKey(const QString &program)
{
    return program.trimmed().toUpper();
}

// Group 0 loads every group. Any other group must exist or the call throws, so its callers may
// take constFirst() of the result without testing for an empty list.
QList<GroupTree> loadTrees(Storage &storage, int group, const QString &lockClause = {})
{
    QString groupsSql = QStringLiteral("SELECT cod_gusu, nom_gusu FROM gn_gusua");
    QString nodesSql
        = QStringLiteral("SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu");
    ParamList params;
    if (group != 0) {
        groupsSql += QStringLiteral(" WHERE cod_gusu = :g");
        nodesSql += QStringLiteral(" WHERE cod_gusu = :g");
        params.append(groupParam(group));
    }
    groupsSql += QStringLiteral(" ORDER BY cod_gusu");
    nodesSql += QStringLiteral(" ORDER BY cod_gusu, cod_menu");
    // The clause has to follow ORDER BY, and it is added to the statement on the nodes alone: the
    // groups' rows are read without it.
    if (!lockClause.isEmpty())
        nodesSql += QLatin1Char(' ') + lockClause;

    QList<GroupTree> trees;
    // Holds positions and not pointers, because appending to trees may move its elements.
    QHash<int, qsizetype> treeOf;
    for (const QVariantList &row : storage.query(groupsSql, params).rows) {
        GroupTree tree;
        tree.group = row.value(0).toInt();
        tree.groupName = row.value(1).toString().trimmed();
        treeOf.insert(tree.group, trees.size());
        trees.append(tree);
    }
    if (group != 0 && trees.isEmpty())
        throw Exception(QStringLiteral("El grupo de usuarios %1 no existe.").arg(group));

    // Rows come by group: the tree of the previous row is nearly always the one wanted.
    qsizetype current = -1;
    storage.readRows(nodesSql, params, [&](const RowView &row) {
        const int owner = int(row.integer(0));
        if (current < 0 || trees.at(current).group != owner) {
            const auto known = treeOf.constFind(owner);
            if (known != treeOf.constEnd()) {
                current = *known;
            } else {
                // Nodes of a group that gn_gusua does not hold still get a tree, with no group
                // name, so their problems can be reported. This happens only when all groups are
                // loaded, as a missing single group has thrown already.
                GroupTree tree;
                tree.group = owner;
                current = trees.size();
                treeOf.insert(owner, current);
                trees.append(tree);
            }
        }
        // Trimming here lets the rest of the code compare codes, parents and programs directly,
        // whatever padding the columns return.
        trees[current].nodes.append({row.text(1).trimmed(),
                                     row.text(2).trimmed(),
                                     row.text(3).trimmed(),
                                     row.text(4).trimmed()});
    });
    // Linking waits until the last row is in, because a parent may be stored in any position and
    // the slices are sized from the full counts.
    for (GroupTree &tree : trees)
        tree.link();
    // Trees added for unknown groups stand at the end, out of order, until this sort.
    std::sort(trees.begin(), trees.end(), [](const GroupTree &a, const GroupTree &b) {
        return a.group < b.group;
    });
    return trees;
}

// The catalogue entry of a trimmed program code; nearly every stored code is upper case already
// and needs no upper-case copy.
Catalog::const_iterator findProgram(const Catalog &catalog, const QString &program)
{
    // The keys are upper case, so a copy is needed only when the code holds a lower-case ASCII
    // letter or any character beyond ASCII.
    const bool upperAscii = std::all_of(program.cbegin(), program.cend(), [](QChar c) {
        return c.unicode() < 0x80 && !(c >= u'a' && c <= u'z');
    });
    return catalog.constFind(upperAscii ? program : program.toUpper());
}

Catalog loadCatalog(Storage &storage)
{
    // The left join keeps a program whose module row is missing. Its null ins_modu reads as an
    // empty text, so the program counts as known but not installed.
    const DataPacket packet
        = storage.query(QStringLiteral("SELECT p.cod_prog, m.ins_modu FROM gn_progr p "
                                       "LEFT JOIN gn_modul m ON m.cod_modu = p.cod_modu"));
    Catalog catalog;
    for (const QVariantList &row : packet.rows)
        catalog.insert(programKey(row.value(0).toString()),
                       {row.value(1).toString().trimmed() == QLatin1String("S")});
    return catalog;
}

// The nodes the tree shows, in the order it builds them (each parent before its children, each
// level's siblings in code order), with their levels. A loop in damaged data is cut.
struct VisibleNode
{
    // Position in the tree's nodes, unlike parentVisible, which is a position in the visible list
    // itself.
    qsizetype index = 0;
    int level = 1;
    qsizetype parentVisible = -1; // position in the visible list, -1 for an area
};

// Walks depth first from the top, so orphans and detached loops never appear in the result. An
// area is followed by its first child and that child's whole branch before its second child.
QList<VisibleNode> visibleNodes(const GroupTree &tree)
{
    QList<VisibleNode> visible;
    visible.reserve(tree.nodes.size());
    QList<bool> seen(tree.nodes.size(), false);
    // A std::function, because the lambda has to call itself by name.
    const std::function<void(std::span<const qsizetype>, int, qsizetype)> walk
        = [&](std::span<const qsizetype> children, int level, qsizetype parentVisible) {
              for (const qsizetype child : children) {
                  if (seen.at(child))
                      continue;
                  seen[child] = true;
                  visible.append({child, level, parentVisible});
                  // The child was appended just before, so the last position of the list is its
                  // own, and its children receive it as their parent.
                  walk(tree.childrenOfNode(child), level + 1, visible.size() - 1);
              }
          };
    walk(tree.childrenOf(QString::fromLatin1(topParentCode)), 1, -1);
    return visible;
}

// Climbs by parentVisible, which is always a smaller position than the node's own, so it ends at
// an area. For C under B under A the result is "A > B > C".
QString namePath(const GroupTree &tree, const QList<VisibleNode> &visible, qsizetype position)
{
    QStringList names;
    for (qsizetype at = position; at >= 0; at = visible.at(at).parentVisible)
        names.prepend(tree.nodes.at(visible.at(at).index).name);
    return names.join(nameSeparator);
}

// The codes from the highest stored ancestor down to `node`, cut at a loop.
QStringList codeChain(const GroupTree &tree, const Node &node)
{
    QStringList codes {node.code};
    // The node itself counts as seen, so a loop stops on returning to it: with A under B and B
    // under A, the chain of A is B, A.
    QSet<QString> seen {node.code};
    for (const Node *up = tree.find(node.parent); up && !seen.contains(up->code);
         up = tree.find(up->parent)) {
        seen.insert(up->code);
        codes.prepend(up->code);
    }
    return codes;
}

// An empty text is not a number, although no character of it fails the test.
bool isNumber(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return !text.isEmpty();
}

// A segment of three characters, or the longer numbers the allocator proposes after 999.
bool isGoodSegment(QStringView segment)
{
    // A code equal to its parent's leaves an empty segment, which is refused here.
    if (segment.trimmed().isEmpty())
        return false;
    // With a minimum of three characters, "01A" and "1000" pass, while "12" is too short and
    // "01AB" is longer without being a number.
    return segment.size() == minSegmentLength
        || (segment.size() > minSegmentLength && isNumber(segment));
}

// An area has no prefix, so its whole code is the segment; under parent "001" the code "001002"
// leaves "002". A blank parent must be refused apart, since every code begins with an empty
// prefix.
bool hasGoodCode(const Node &node)
{
    const QString prefix = node.parent == QLatin1String(topParentCode) ? QString() : node.parent;
    return !node.parent.isEmpty() && node.code.startsWith(prefix)
        && isGoodSegment(QStringView(node.code).mid(prefix.size()));
}

// Counts the distinct codes below the root at any depth, without the root itself.
qsizetype branchSize(const GroupTree &tree, const Node &root)
{
    qsizetype count = 0;
    QSet<QString> seen;
    const std::function<void(const QString &)> walk = [&](const QString &code) {
        for (const qsizetype child : tree.childrenOf(code)) {
            const QString &childCode = tree.nodes.at(child).code;
            // Leaving out the root's own code as well as those seen makes a loop end without
            // counting the root as its own descendant.
            if (seen.contains(childCode) || childCode == root.code)
                continue;
            seen.insert(childCode);
            ++count;
            walk(childCode);
        }
    };
    walk(root.code);
    return count;
}

// Adds the group and the chain of codes to each finding of one tree. It keeps references, so the
// tree and the output list must outlive it.
class FindingCollector
{
public:
    FindingCollector(const GroupTree &tree, QList<MenuFinding> &out)
        : m_tree(tree)
        , m_out(out)
    {
    }

    void add(const Node &node, FindingKind kind, const QString &message)
    {
        m_out.append(
            {m_tree.group, node.code, kind, codeChain(m_tree, node).join(nameSeparator), message});
    }

private:
    const GroupTree &m_tree;
    QList<MenuFinding> &m_out;
};

// The level a node would have in the tree, counting the stored ancestors. A loop in damaged data
// cannot hold more nodes than the group has, which bounds the walk.
int levelOf(const GroupTree &tree, const Node &node)
{
    int level = 1;
    // A node caught in a loop leaves with the node count plus one: in a group of 5 rows the level
    // climbs to 6 and the walk stops.
    for (const Node *up = tree.find(node.parent); up && level <= tree.nodes.size();
         up = tree.find(up->parent))
        ++level;
    return level;
}

// levelOf() of every node, by index: a node the tree reaches from the top is one level below
// its parent, found in one pass down the tree; only the others (orphans, loops) walk up.
QList<int> levelsOf(const GroupTree &tree)
{
    // Zero means not reached yet, as real levels start at 1.
    QList<int> levels(tree.nodes.size(), 0);
    // If a row has the top's own code, levelOf() counts that row as an ancestor of the areas.
    // Starting them at 1 would then disagree with it, so the quick pass is skipped and every node
    // walks up.
    const bool topIsStored = tree.find(QString::fromLatin1(topParentCode)) != nullptr;
    QList<qsizetype> reached;
    reached.reserve(tree.nodes.size());
    for (qsizetype i = 0; !topIsStored && i < tree.nodes.size(); ++i) {
        if (tree.isTop(tree.nodes.at(i))) {
            levels[i] = 1;
            reached.append(i);
        }
    }
    // The list serves as a queue that grows while it is read, so it is walked by position:
    // appending could invalidate an iterator.
    for (qsizetype next = 0; next < reached.size(); ++next) {
        const qsizetype at = reached.at(next);
        for (const qsizetype child : tree.childrenOfNode(at)) {
            // A node that already has a level is not queued again, which keeps the pass finite
            // when the data holds a loop.
            if (levels.at(child) == 0) {
                levels[child] = levels.at(at) + 1;
                reached.append(child);
            }
        }
    }
    for (qsizetype i = 0; i < tree.nodes.size(); ++i) {
        if (levels.at(i) == 0)
            levels[i] = levelOf(tree, tree.nodes.at(i));
    }
    return levels;
}

// The checks are independent, so one node can collect several findings. The level comes from the
// caller, because levelsOf() works it out for the whole tree at once.
void checkNode(const GroupTree &tree,
               qsizetype index,
               int level,
               const Catalog &catalog,
               FindingCollector &findings)
{
    const Node &node = tree.nodes.at(index);
    if (tree.hasMissingParent(index)) {
        findings.add(node,
                     FindingKind::MissingParent,
                     QStringLiteral("Su nodo padre %1 no existe: el nodo y los %2 que tiene debajo "
                                    "no se muestran.")
                         .arg(node.parent.isEmpty() ? QStringLiteral("(en blanco)") : node.parent)
                         .arg(branchSize(tree, node)));
    }
    if (!hasGoodCode(node))
        findings.add(node,
                     FindingKind::BadCode,
                     QStringLiteral("El código no es el de su padre %1 seguido de un segmento de "
                                    "%2 caracteres.")
                         .arg(node.parent)
                         .arg(minSegmentLength));
    if (level > maxMenuLevels)
        findings.add(node,
                     FindingKind::TooDeep,
                     QStringLiteral("Está en el nivel %1; el menú admite %2 niveles.")
                         .arg(level)
                         .arg(maxMenuLevels));
    if (node.code.size() > maxMenuCodeLength)
        findings.add(node,
                     FindingKind::CodeTooLong,
                     QStringLiteral("El código tiene %1 caracteres; admite %2.")
                         .arg(node.code.size())
                         .arg(maxMenuCodeLength));
    // A node without a program is a folder, for which neither the catalogue nor the presence of
    // children is a problem.
    if (!node.program.isEmpty()) {
        const auto entry = findProgram(catalog, node.program);
        // An unknown program has no module to ask about, so a node gets at most one of these two
        // findings.
        if (entry == catalog.constEnd())
            findings.add(
                node,
                FindingKind::UnknownProgram,
                QStringLiteral("El programa %1 no está en el catálogo.").arg(node.program));
        else if (!entry->installed)
            findings.add(
                node,
                FindingKind::ModuleNotInstalled,
                QStringLiteral("El módulo del programa %1 no está instalado.").arg(node.program));
        // Only direct children are counted here, unlike the whole branch that the missing parent's
        // message gives.
        const auto children = tree.childrenOfNode(index);
        if (!children.empty())
            findings.add(node,
                         FindingKind::ProgramWithChildren,
                         QStringLiteral("Es una entrada de programa y tiene %1 nodo(s) debajo.")
                             .arg(children.size()));
    }
    if (node.name.isEmpty())
        findings.add(node, FindingKind::BlankName, QStringLiteral("No tiene nombre."));
}

// A sibling's name as matchingName() compares it, without a new string for a plain ASCII name
// (nearly all of them): that one is its trimmed text compared without case, and only the others
// keep their folded form.
class SiblingName
{
public:
    // A plain ASCII key is only a view of the caller's text, so that string must outlive the key.
    // checkSiblingNames() meets this because the names belong to the tree.
    explicit SiblingName(const QString &name)
    {
        const QStringView trimmed = QStringView(name).trimmed();
        const bool plainAscii = std::all_of(
            trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (plainAscii) {
            m_text = trimmed;
        } else {
            m_folded = matchingName(name);
            m_text = m_folded;
        }
    }
    // A folded key views its own string, so the copy has to view its own m_folded and not rely on
    // the source. A plain key goes on viewing the outside text.
    SiblingName(const SiblingName &other)
        : m_folded(other.m_folded)
        , m_text(other.m_folded.isNull() ? other.m_text : QStringView(m_folded))
    {
    }
    SiblingName &operator=(const SiblingName &) = delete;
    ~SiblingName() = default;

    bool isEmpty() const { return m_text.isEmpty(); }

    // Comparing without case is what lets a plain key, which keeps its original letters, equal
    // another spelling of the same name.
    friend bool operator==(const SiblingName &a, const SiblingName &b)
    {
        return a.m_text.compare(b.m_text, Qt::CaseInsensitive) == 0;
    }
    // ASCII letters hash as lower case; a folded name holds no other upper case.
    friend size_t qHash(const SiblingName &key, size_t seed = 0)
    {
        // Keys that compare equal must hash equal, so A to Z are lowered first. With seed 0, "AB",
        // "Ab" and "ab" all give 97, then 97 * 31 + 98 = 3105.
        size_t hash = seed;
        for (const QChar c : key.m_text) {
            char16_t unit = c.unicode();
            if (unit >= u'A' && unit <= u'Z')
                unit = char16_t(unit + (u'a' - u'A'));
            hash = hash * 31 + unit;
        }
        return hash;
    }

private:
    // Must be declared before m_text: members are initialised in this order, and the copy
    // constructor reads this one to build the view.
    QString m_folded; // null for a plain ASCII name
    QStringView m_text; // the trimmed name, or m_folded
};

void checkSiblingNames(const GroupTree &tree, FindingCollector &findings)
{
    tree.forEachSiblings([&](std::span<const qsizetype> siblings) {
        // A new map for every list of siblings, as the same name under different parents is no
        // conflict.
        QHash<SiblingName, QString> firstWithName;
        for (const qsizetype child : siblings) {
            const Node &node = tree.nodes.at(child);
            SiblingName key(node.name);
            // Blank names are already reported by checkNode(), and would otherwise all count as
            // repeats of each other.
            if (key.isEmpty())
                continue;
            const auto first = firstWithName.constFind(key);
            // The first holder of a name stays in the map. If 001, 002 and 003 share one, 002 and
            // 003 are reported and both messages name 001.
            if (first != firstWithName.constEnd())
                findings.add(
                    node,
                    FindingKind::SameNameSiblings,
                    QStringLiteral("Tiene el mismo nombre que su hermano %1.").arg(*first));
            else
                firstWithName.insert(key, node.code);
        }
    });
}

// Runs the node checks of a tree before its sibling check, then orders the findings of all the
// trees by group and code.
QList<MenuFinding> checkTrees(const QList<GroupTree> &trees, const Catalog &catalog)
{
    QList<MenuFinding> findings;
    for (const GroupTree &tree : trees) {
        FindingCollector collector(tree, findings);
        const QList<int> levels = levelsOf(tree);
        for (qsizetype i = 0; i < tree.nodes.size(); ++i)
            checkNode(tree, i, levels.at(i), catalog, collector);
        checkSiblingNames(tree, collector);
    }
    // The sort is stable so that the findings of one code keep the order in which the checks
    // produced them.
    std::stable_sort(
        findings.begin(), findings.end(), [](const MenuFinding &a, const MenuFinding &b) {
            return a.group != b.group ? a.group < b.group : a.code < b.code;
        });
    return findings;
}

// Proposes the next free code under a parent as a paste does (the number of children plus one,
// climbing past taken codes), remembering every code proposed or re-coded in this repair. A code
// that begins another stored code counts as taken too: an orphan whose parent is missing would
// otherwise find itself under the new node.
class CodeProposal
{
public:
    // Starts from all the group's stored codes, including those of the orphans about to move, so
    // no new code can meet a row that has not been moved yet.
    explicit CodeProposal(const GroupTree &tree)
    {
        for (const Node &node : tree.nodes)
            m_codes.insert(node.code);
    }

    // The number of children is where the search starts, not a promise that the code is free. The
    // result is remembered at once, so two calls never return the same code.
    QString next(const QString &parent, qsizetype children)
    {
        const QString code = proposeChildCode(
            parent, int(children), [this](const QString &c) { return beginsStoredCode(c); });
        m_codes.insert(code);
        return code;
    }

    void reserve(const QString &code) { m_codes.insert(code); }
    // Tests for the exact code only, while next() also rejects a code that begins a stored one.
    bool taken(const QString &code) const { return m_codes.count(code) > 0; }

private:
    bool beginsStoredCode(const QString &code) const
    {
        // In a sorted set, the codes that begin with a text come directly from its lower bound on,
        // so looking at one entry is enough. With "002001" stored and "002" absent, the bound of
        // "002" is "002001" and "002" counts as taken.
        const auto it = m_codes.lower_bound(code);
        return it != m_codes.end() && it->startsWith(code);
    }

    // Ordered, because beginsStoredCode() relies on lower_bound(), which a hash cannot offer.
    std::set<QString> m_codes;
};

// An empty program becomes a null value here, and stateOf() turns it back into an empty text for
// the history.
BranchNode branchNode(const Node &node)
{
    return {node.code,
            node.name,
            node.parent,
            node.program.isEmpty() ? QVariant() : QVariant(node.program)};
}

NodeState stateOf(const BranchNode &node)
{
    return {node.code, node.name, node.parent, node.program.toString()};
}

// An orphan and every node below it, each after its parent, as a paste reads a branch. A loop in
// damaged data is cut.
QList<BranchNode> orphanBranch(const GroupTree &tree, const Node &root)
{
    // The root always comes first: recodedOrphanBranch() names the branch by its first element and
    // treats that one apart.
    QList<BranchNode> branch {branchNode(root)};
    QSet<QString> seen {root.code};
    // The list is its own queue: children are appended while it is read by position, so the branch
    // comes out level by level.
    for (qsizetype at = 0; at < branch.size(); ++at) {
        for (const qsizetype child : tree.childrenOf(branch.at(at).code)) {
            const Node &node = tree.nodes.at(child);
            if (seen.contains(node.code))
                continue;
            seen.insert(node.code);
            branch.append(branchNode(node));
        }
    }
    return branch;
}

// The branch re-coded under `area` with the paste's rule; refused whole when a code would not fit
// or would repeat one of the group's.
QList<BranchNode> recodedOrphanBranch(const GroupTree &tree,
                                      const QList<BranchNode> &branch,
                                      const QString &area,
                                      CodeProposal &codes,
                                      qsizetype areaChildren)
{
    // next() has already reserved the root's code, so the check below starts at the second node.
    // Including the root would refuse every branch.
    const QString root = codes.next(area, areaChildren);
    QList<BranchNode> recoded;
    // The cause is wrapped in a message with the branch and the group, because a repair may cover
    // all the groups at once.
    try {
        recoded = recodeBranch(branch, root, area);
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("No se pudo recuperar la rama %1 del grupo %2: %3\nno se "
                                       "cambió nada.")
                            .arg(branch.constFirst().code)
                            .arg(tree.group)
                            .arg(e.message()));
    }
    for (qsizetype i = 1; i < recoded.size(); ++i) {
        const QString &code = recoded.at(i).code;
        // The codes below the root follow from the new root and are not searched for, so a clash
        // cannot be stepped over and refuses the branch.
        if (codes.taken(code))
            throw Exception(
                QStringLiteral("No se pudo dar un código nuevo al nodo %1 del grupo %2: "
                               "%3 ya existe; no se cambió nada.")
                    .arg(branch.at(i).code)
                    .arg(tree.group)
                    .arg(code));
        // Later branches of the same repair must see this code as taken, although nothing has been
        // written yet.
        codes.reserve(code);
    }
    return recoded;
}

// Finds the area that an earlier repair or a user may have made, ignoring case and accents, so
// that it is used again. An entry with a program is passed over, and of several matches the first
// in code order wins.
const Node *recoveredArea(const GroupTree &tree)
{
    const QString wanted = matchingName(QString::fromLatin1(recoveredAreaName));
    for (const qsizetype top : tree.childrenOf(QString::fromLatin1(topParentCode))) {
        const Node &node = tree.nodes.at(top);
        if (node.program.isEmpty() && matchingName(node.name) == wanted)
            return &node;
    }
    return nullptr;
}

// The command that the history shows for the changes a repair makes.
const QString repairCommand = QStringLiteral("Reparar");

// The row keeps at most the first eight characters of the actor, while the history functions
// receive the whole text. The time is taken on each call, so the rows of one repair may differ
// slightly.
ParamList stampParams(const QString &actor)
{
    return {{QStringLiteral("actor"), FieldType::String, actor.left(8)},
            {QStringLiteral("stamp"), FieldType::DateTime, QDateTime::currentDateTime()}};
}

// The statement writes the parent as the literal '0' and the record takes it from topParentCode,
// so the two must stay equal. A NULL program corresponds to the empty one in the record.
void storeNewArea(Storage &storage, int group, const QString &code, const QString &actor)
{
    ParamList params = stampParams(actor);
    params.append(groupParam(group));
    params.append({QStringLiteral("code"), FieldType::String, code});
    params.append(
        {QStringLiteral("name"), FieldType::String, QString::fromLatin1(recoveredAreaName)});
    storage.execute(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                   "cod_prog, act_usua, act_hora, act_esta) VALUES (:g, :code, "
                                   ":name, '0', NULL, :actor, :stamp, 'A')"),
                    params);
    recordNodeChange(storage,
                     group,
                     std::nullopt,
                     NodeState {code,
                                QString::fromLatin1(recoveredAreaName),
                                QString::fromLatin1(topParentCode),
                                QString()},
                     actor,
                     repairCommand);
}

// Moves one node to its new code and parent, and records the change.
void storeMove(Storage &storage,
               int group,
               const BranchNode &before,
               const BranchNode &after,
               const QString &actor)
{
    ParamList params = stampParams(actor);
    params.append(groupParam(group));
    params.append({QStringLiteral("old"), FieldType::String, before.code});
    params.append({QStringLiteral("code"), FieldType::String, after.code});
    params.append({QStringLiteral("parent"), FieldType::String, after.parent});
    // The row is found by its old code, and only code, parent and stamps change. Name and program
    // stay as stored, which is why the recorded states differ in nothing else.
    storage.execute(QStringLiteral("UPDATE gn_gmenu SET cod_menu = :code, cod_nodo = :parent, "
                                   "act_usua = :actor, act_hora = :stamp, act_esta = 'M' "
                                   "WHERE cod_gusu = :g AND cod_menu = :old"),
                    params);
    recordNodeChange(storage, group, stateOf(before), stateOf(after), actor, repairCommand);
}

// Re-attaches one group's orphaned branches; returns how many branches and rows moved.
QPair<int, int> repairTree(Storage &storage, const GroupTree &tree, const QString &actor)
{
    // Only the heads of the lost branches are gathered. A node below one of them has a stored
    // parent and moves with its head.
    QList<const Node *> orphans;
    for (const Node &node : tree.nodes) {
        if (tree.hasMissingParent(node))
            orphans.append(&node);
    }
    // Returning here keeps a healthy group from being given an empty recovery area.
    if (orphans.isEmpty())
        return {0, 0};

    CodeProposal codes(tree);
    const Node *existing = recoveredArea(tree);
    // For a new area only the code is chosen at this point. Its row is written after all the
    // branches have been planned, so a refusal leaves no area behind.
    const QString area = existing
        ? existing->code
        : codes.next(QString::fromLatin1(topParentCode),
                     tree.childrenOf(QString::fromLatin1(topParentCode)).size());
    // Counts on as branches are planned: if the area has 2 children, the first orphan asks for a
    // code with 2 and the second with 3. A new area starts at 0.
    qsizetype areaChildren = existing ? tree.childrenOf(area).size() : 0;
    // Every branch is planned before anything is written, so a refusal leaves no half-repair in
    // the transaction's statements either.
    QList<QPair<QList<BranchNode>, QList<BranchNode>>> moves;
    for (const Node *orphan : orphans) {
        const QList<BranchNode> branch = orphanBranch(tree, *orphan);
        moves.append({branch, recodedOrphanBranch(tree, branch, area, codes, areaChildren++)});
    }
    // The area goes in before the branches, whose roots will name it as their parent.
    if (!existing)
        storeNewArea(storage, tree.group, area, actor);
    int nodes = 0;
    for (const auto &[branch, recoded] : std::as_const(moves)) {
        // The two lists run in parallel, as the re-coded branch keeps the order of the original,
        // and that order moves each parent before its children.
        for (qsizetype i = 0; i < branch.size(); ++i)
            storeMove(storage, tree.group, branch.at(i), recoded.at(i), actor);
        nodes += int(branch.size());
    }
    // Branches first, then rows: two orphans with branches of 3 and 1 nodes give 2 and 4.
    return {int(orphans.size()), nodes};
}

} // namespace

// The form under which two names count as the same: trimmed, without case and without accents.
// SiblingName follows the same rule for plain names without calling this, so a change here has to
// be made there too.
QString matchingName(const QString &name)
{
    const QString trimmed = name.trimmed();
    const bool plainAscii
        = std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (plainAscii)
        return trimmed.toLower(); // nothing to take apart; folding is lowering for ASCII
    // Decomposition splits an accented letter into its base and a combining mark, and the loop
    // drops the marks. "Órdenes" becomes "ordenes", and "Año" matches "Ano" in the same way.
    const QString decomposed = trimmed.normalized(QString::NormalizationForm_D);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (!c.isMark())
            plain.append(c);
    }
    return plain.toCaseFolded();
}

// Searches what the tree shows in every group, so a program held only by an orphaned node is not
// listed.
QList<ProgramUse> whereUsed(Storage &storage, const QString &program)
{
    const QString wanted = programKey(program);
    // A blank code would otherwise equal the empty program of every folder.
    if (wanted.isEmpty())
        throw Exception(QStringLiteral("Falta el código del programa."));
    QList<ProgramUse> uses;
    for (const GroupTree &tree : loadTrees(storage, 0)) {
        const QList<VisibleNode> visible = visibleNodes(tree);
        QList<ProgramUse> found;
        for (qsizetype at = 0; at < visible.size(); ++at) {
            const Node &node = tree.nodes.at(visible.at(at).index);
            // Comparing the lengths first is cheap and rules out most nodes before the comparison
            // without case.
            if (node.program.size() == wanted.size()
                && node.program.compare(wanted, Qt::CaseInsensitive) == 0)
                found.append({tree.group, tree.groupName, namePath(tree, visible, at), node.code});
        }
        // The visible list is in tree order, so the uses of each group are put in code order here.
        std::sort(found.begin(), found.end(), [](const ProgramUse &a, const ProgramUse &b) {
            return a.code < b.code;
        });
        uses.append(found);
    }
    return uses;
}

QString differenceKindName(DifferenceKind kind)
{
    switch (kind) {
    case DifferenceKind::OnlyFirst:
        return QStringLiteral("solo-primero");
    case DifferenceKind::OnlySecond:
        return QStringLiteral("solo-segundo");
    case DifferenceKind::OtherProgram:
        return QStringLiteral("otro-programa");
    }
    return {};
}

namespace {

// The key decides which nodes of two groups correspond; the path, with the names as stored, is for
// display.
struct MatchedNode
{
    QString key;
    QString code;
    QString path;
    QString program;
};

// Each visible node's key: its path of matching names; the n-th sibling of one name carries n.
QList<QString> matchKeys(const GroupTree &tree, const QList<VisibleNode> &visible)
{
    // Filled in parallel with the visible list. A parent's key is ready when its children need it,
    // because parents come first there.
    QList<QString> keys(visible.size());
    QHash<QString, int> occurrences; // parent key + name -> siblings so far
    for (qsizetype at = 0; at < visible.size(); ++at) {
        const VisibleNode &entry = visible.at(at);
        const QString parentKey
            = entry.parentVisible < 0 ? QString() : keys.at(entry.parentVisible);
        // The control characters keep the levels, and the name and its number, from running
        // together, so different paths cannot join into the same key.
        const QString stem
            = parentKey + QChar(0x1f) + matchingName(tree.nodes.at(entry.index).name);
        // The count starts at 0, so two siblings called Ventas get 0 and 1, and the second one
        // matches only a second Ventas under the same path in the other group.
        const int nth = occurrences[stem]++;
        keys[at] = stem + QChar(0x1e) + QString::number(nth);
    }
    return keys;
}

// The keys and paths are taken before sorting, while positions still agree with the visible list.
// The order by code then carries over to the differences.
QList<MatchedNode> matchedNodes(const GroupTree &tree)
{
    const QList<VisibleNode> visible = visibleNodes(tree);
    const QList<QString> keys = matchKeys(tree, visible);
    QList<MatchedNode> matched;
    for (qsizetype at = 0; at < visible.size(); ++at) {
        const Node &node = tree.nodes.at(visible.at(at).index);
        matched.append({keys.at(at), node.code, namePath(tree, visible, at), node.program});
    }
    std::sort(matched.begin(), matched.end(), [](const MatchedNode &a, const MatchedNode &b) {
        return a.code < b.code;
    });
    return matched;
}

} // namespace

// Matches nodes by names and not by codes, so the same menu under other codes shows no difference.
// The result lists the first group's nodes in code order, then those found only in the second.
QList<MenuDifference> compareGroups(Storage &storage, int first, int second)
{
    const QList<MatchedNode> left = matchedNodes(loadTrees(storage, first).constFirst());
    const QList<MatchedNode> right = matchedNodes(loadTrees(storage, second).constFirst());
    // The pointers lead into the list on the right, which stays unchanged until the function
    // returns.
    QHash<QString, const MatchedNode *> rightByKey;
    for (const MatchedNode &node : right)
        rightByKey.insert(node.key, &node);
    QSet<QString> leftKeys;

    QList<MenuDifference> differences;
    for (const MatchedNode &node : left) {
        leftKeys.insert(node.key);
        const MatchedNode *other = rightByKey.value(node.key);
        // A key contains the names of all the ancestors, so a renamed folder takes its branch with
        // it: with two children it yields three nodes only in the first group and three only in
        // the second.
        if (!other)
            differences.append(
                {DifferenceKind::OnlyFirst, node.path, node.code, {}, node.program, {}});
        else if (programKey(node.program) != programKey(other->program))
            differences.append({DifferenceKind::OtherProgram,
                                node.path,
                                node.code,
                                other->code,
                                node.program,
                                other->program});
    }
    for (const MatchedNode &node : right) {
        if (!leftKeys.contains(node.key))
            differences.append(
                {DifferenceKind::OnlySecond, node.path, {}, node.code, {}, node.program});
    }
    return differences;
}

namespace {

// One side of a comparison. The visible list and the keys share their positions, so neither may be
// reordered alone.
struct KeyedTree
{
    GroupTree tree;
    QList<VisibleNode> visible;
    QList<QString> keys;
};

KeyedTree keyedTree(Storage &storage, int group)
{
    KeyedTree keyed {loadTrees(storage, group).constFirst(), {}, {}};
    keyed.visible = visibleNodes(keyed.tree);
    keyed.keys = matchKeys(keyed.tree, keyed.visible);
    return keyed;
}

// Lists one side in tree order, each node with the code of its counterpart on the other side, or
// an empty one when its key is not there.
QList<ComparedNode> comparedNodes(const KeyedTree &side, const KeyedTree &other)
{
    QHash<QString, QString> otherCodeByKey;
    for (qsizetype at = 0; at < other.visible.size(); ++at)
        otherCodeByKey.insert(other.keys.at(at),
                              other.tree.nodes.at(other.visible.at(at).index).code);
    QList<ComparedNode> nodes;
    nodes.reserve(side.visible.size());
    for (qsizetype at = 0; at < side.visible.size(); ++at) {
        const Node &node = side.tree.nodes.at(side.visible.at(at).index);
        nodes.append({node.code,
                      node.name,
                      side.visible.at(at).level,
                      node.program,
                      otherCodeByKey.value(side.keys.at(at))});
    }
    return nodes;
}

} // namespace

// Both trees are loaded and keyed once, then read in both directions, so a matched pair appears in
// each list with the other's code.
ComparedMenus compareMenus(Storage &storage, int first, int second)
{
    const KeyedTree left = keyedTree(storage, first);
    const KeyedTree right = keyedTree(storage, second);
    return {comparedNodes(left, right), comparedNodes(right, left)};
}

QString findingKindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::MissingParent:
        return QStringLiteral("padre-ausente");
    case FindingKind::BadCode:
        return QStringLiteral("codigo-mal-formado");
    case FindingKind::TooDeep:
        return QStringLiteral("demasiados-niveles");
    case FindingKind::CodeTooLong:
        return QStringLiteral("codigo-largo");
    case FindingKind::UnknownProgram:
        return QStringLiteral("programa-inexistente");
    case FindingKind::ModuleNotInstalled:
        return QStringLiteral("modulo-no-instalado");
    case FindingKind::ProgramWithChildren:
        return QStringLiteral("programa-con-hijos");
    case FindingKind::BlankName:
        return QStringLiteral("nombre-en-blanco");
    case FindingKind::SameNameSiblings:
        return QStringLiteral("nombre-repetido");
    }
    return {};
}

// Only reads. Group 0 checks every group.
QList<MenuFinding> checkMenus(Storage &storage, int group)
{
    return checkTrees(loadTrees(storage, group), loadCatalog(storage));
}

RepairResult repairMenus(Storage &storage, int group, const QString &actor)
{
    RepairResult result;
    // The trees are read inside the transaction, with the storage's lock clause on the nodes, so
    // that the plan is made from the rows that the updates will change.
    storage.inWriteTransaction([&] {
        for (const GroupTree &tree : loadTrees(storage, group, storage.rowLockClause())) {
            const auto [branches, nodes] = repairTree(storage, tree, actor);
            result.branches += branches;
            result.nodes += nodes;
        }
    });
    // Read again after the transaction, so it reports what the repair left, including the kinds of
    // finding that it does not deal with, such as unknown programs.
    result.left = checkMenus(storage, group);
    return result;
}

// Works in two passes over the visible list: backwards to decide each node from its children, then
// forwards to emit the survivors in tree order.
QList<EffectiveNode> effectiveGroupMenu(Storage &storage, int group)
{
    const GroupTree tree = loadTrees(storage, group).constFirst();
    const Catalog catalog = loadCatalog(storage);
    const QList<VisibleNode> visible = visibleNodes(tree);

    // Children before parents: the visible list puts every parent first.
    QList<bool> kept(visible.size(), true);
    // Both counts are complete when a node's turn comes, as the backward loop has passed all its
    // children by then.
    QList<int> keptChildren(visible.size(), 0);
    QList<int> allChildren(visible.size(), 0);
    for (qsizetype at = visible.size() - 1; at >= 0; --at) {
        const VisibleNode &entry = visible.at(at);
        const Node &node = tree.nodes.at(entry.index);
        if (!node.program.isEmpty()) {
            const auto program = catalog.constFind(programKey(node.program));
            // A program missing from the catalogue is hidden just like one whose module is not
            // installed.
            kept[at] = program != catalog.constEnd() && program->installed;
        } else {
            // A folder that never had children stays, while one whose children were all dropped
            // goes: 0 of 0 is kept, 0 of 2 is not, 1 of 2 is.
            kept[at] = allChildren.at(at) == 0 || keptChildren.at(at) > 0;
        }
        if (entry.parentVisible >= 0) {
            ++allChildren[entry.parentVisible];
            if (kept.at(at))
                ++keptChildren[entry.parentVisible];
        }
    }
    QList<EffectiveNode> menu;
    for (qsizetype at = 0; at < visible.size(); ++at) {
        bool shown = kept.at(at);
        // A kept node cannot have a dropped folder above it, since one kept child keeps the
        // folder. The climb matters for nodes placed under a program entry that was dropped, which
        // must disappear with it.
        for (qsizetype up = visible.at(at).parentVisible; shown && up >= 0;
             up = visible.at(up).parentVisible)
            shown = kept.at(up);
        if (!shown)
            continue;
        const Node &node = tree.nodes.at(visible.at(at).index);
        menu.append({node.code,
                     node.name,
                     visible.at(at).level,
                     namePath(tree, visible, at),
                     node.program});
    }
    return menu;
}

QList<EffectiveNode> effectiveMenu(Storage &storage, const QString &user)
{
    const DataPacket packet
        = storage.query(QStringLiteral("SELECT cod_gusu FROM gn_usuar WHERE cod_usua = :u"),
                        {{QStringLiteral("u"), FieldType::String, user.trimmed()}});
    // An unknown user is refused here, because there would be no first row to take the group from.
    if (packet.rows.isEmpty())
        throw Exception(QStringLiteral("El usuario %1 no existe.").arg(user.trimmed()));
    return effectiveGroupMenu(storage, packet.rows.constFirst().value(0).toInt());
}

} // namespace rulfex::server
