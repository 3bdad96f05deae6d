/*
 * Reads a report template from JSON and returns the finished model, or throws an Exception with a
 * Spanish message naming the template and the place in it. The loader walks the document from the
 * top down and wraps each object in a node, which checks the type of a property as it is read and
 * remembers which ones were asked for; closing the node refuses the rest. Rules about a page are
 * checked once its bands are read. References from texts to variables and data bands wait until
 * the whole template is in, since they may point to a later page.
 */
#include "platform/report/TemplateLoader.h"

#include "platform/dataset/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <array>
#include <utility>

namespace rulfex::report::TemplateLoader {

namespace {

// The texts carry no full stop, because load() adds it. Codes without a case of their own end in
// the general text at the bottom.
QString jsonErrorText(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("falta una «,» entre dos propiedades o la «}» que cierra el objeto");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("falta «:» después del nombre de una propiedad");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("falta una «,» entre dos elementos o el «]» que cierra la lista");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("falta una «,» entre dos valores");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("hay un valor no válido");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("el texto termina en medio de un número");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("hay un número no válido");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("hay una secuencia de escape no válida");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("el texto no está en UTF-8");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("falta cerrar un texto con comillas");
    case QJsonParseError::MissingObject:
        return QStringLiteral("se esperaba un objeto");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("hay demasiados niveles anidados");
    case QJsonParseError::DocumentTooLarge:
        return QStringLiteral("el documento es demasiado grande");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("sobra texto después del final");
    case QJsonParseError::NoError:
        break;
    }
    return QStringLiteral("no se puede leer");
}

QString lineAndColumn(const QByteArray &data, qsizetype offset)
{
    offset = qBound<qsizetype>(0, offset, data.size());
    const QByteArray before = data.left(offset);
    // On the first line lastIndexOf() gives -1, so the line starts at 0 without a special case.
    const qsizetype lineStart = before.lastIndexOf('\n') + 1;
    const qsizetype line = before.count('\n') + 1;
    // Decoded before counting, so that an accented letter, two bytes in UTF-8, moves the column by
    // one.
    const qsizetype column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
    return QStringLiteral("línea %1, columna %2").arg(line).arg(column);
}

// Every property name the format has, on any kind of object.
bool isKnownProperty(const QString &key)
{
    // Used by refuseMissing() to pick out misspellings. A property added to the loader must be
    // added here too, or it may be reported as nonexistent when some other property is missing.
    static const QSet<QString> known {
        "format",         "version",     "name",          "title",
        "variables",      "pages",       "category",      "value",
        "paper",          "orientation", "margins",       "bands",
        "width",          "height",      "left",          "top",
        "right",          "bottom",      "type",          "stretch",
        "dataset",        "master",      "rowCount",      "printIfDetailEmpty",
        "outline",        "objects",     "shift",         "color",
        "text",           "font",        "size",          "bold",
        "italic",         "underline",   "strikeout",     "fill",
        "frame",          "align",       "verticalAlign", "wordWrap",
        "lineSpacing",    "padding",     "field",         "file",
        "sizing",         "center",      "transparent",   "lineWidth",
        "keepWithDetail", "locale"};
    return known.contains(key);
}

// Reads one JSON object, keeping the place it stands for and refusing properties it was not
// asked about, so that a misspelt property is reported instead of silently ignored.
class Node
{
public:
    // Keeps a reference to the source name, not a copy, so that string must outlive the node.
    Node(QJsonObject object, QString place, const QString &source)
        : m_object(std::move(object))
        , m_place(std::move(place))
        , m_source(source)
    {
    }

    const QString &place() const { return m_place; }

    // Being noreturn, it lets callers such as choice() end without a return value.
    [[noreturn]] void refuse(const QString &what) const
    {
        throw Exception(QStringLiteral("Plantilla «%1», %2: %3").arg(m_source, m_place, what));
    }

    // Asking counts as knowing the property, whatever the answer. A JSON null is treated as
    // absent.
    bool has(const QString &key)
    {
        m_known.insert(key);
        return m_object.contains(key) && !m_object.value(key).isNull();
    }

    // Readers get at the object through here or has(), so that the key is recorded; a property
    // fetched straight from m_object would later be refused by finish().
    QJsonValue value(const QString &key)
    {
        m_known.insert(key);
        return m_object.value(key);
    }

    // The fallback stands in for an absent or null property, not for an empty text: a title of ""
    // stays empty instead of taking the template's name.
    QString string(const QString &key, const QString &fallback = {})
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull())
            return fallback;
        if (!v.isString())
            refuse(QStringLiteral("la propiedad «%1» debe ser un texto.").arg(key));
        return v.toString();
    }

    // Here an empty text counts as missing, while a value of another type is refused by string()
    // with its own message.
    QString requiredString(const QString &key)
    {
        if (!has(key) || string(key).isEmpty())
            refuseMissing(key);
        return string(key);
    }

    // A missing property is often a misspelt one: name the misspelling first.
    [[noreturn]] void refuseMissing(const QString &key) const
    {
        // Compares with the names of the whole format, not with m_known: at this point valid
        // properties may not have been read yet and would be blamed wrongly. With "nmae" in place
        // of "name", the message names "nmae".
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            if (!isKnownProperty(it.key()))
                refuse(QStringLiteral("la propiedad «%1» no existe.").arg(it.key()));
        }
        refuse(QStringLiteral("falta la propiedad «%1».").arg(key));
    }

    // A number written in quotes is a text and is refused, not converted.
    double number(const QString &key, double fallback)
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull())
            return fallback;
        if (!v.isDouble())
            refuse(QStringLiteral("la propiedad «%1» debe ser un número.").arg(key));
        return v.toDouble();
    }

    double requiredLength(const QString &key)
    {
        if (!has(key))
            refuseMissing(key);
        // The 0 is not reached as a fallback, since has() has already ruled out absent and null.
        return length(key, 0);
    }

    // For millimeters. Both limits are allowed, and a fallback passes through the same check.
    double length(const QString &key, double fallback)
    {
        const double v = number(key, fallback);
        if (v < 0 || v > 10000)
            refuse(QStringLiteral("la propiedad «%1» debe estar entre 0 y 10000 mm.").arg(key));
        return v;
    }

    bool boolean(const QString &key, bool fallback)
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull())
            return fallback;
        if (!v.isBool())
            refuse(QStringLiteral("la propiedad «%1» debe ser true o false.").arg(key));
        return v.toBool();
    }

    // Takes what QColor::fromString() takes, such as "red" or "#ff0000". An empty text gives the
    // fallback, which for fills is an invalid color meaning transparent.
    QColor color(const QString &key, const QColor &fallback)
    {
        const QString text = string(key);
        if (text.isEmpty())
            return fallback;
        const QColor c = QColor::fromString(text);
        if (!c.isValid())
            refuse(QStringLiteral("el color «%1» de «%2» no es válido.").arg(text, key));
        return c;
    }

    // Matches the spelling exactly, case included. An absent or empty text gives the fallback, so
    // a property that must be present has to be checked with has() beforehand.
    template<typename Enum, std::size_t N>
    Enum choice(const QString &key,
                const std::array<std::pair<const char16_t *, Enum>, N> &choices,
                Enum fallback)
    {
        const QString text = string(key);
        if (text.isEmpty())
            return fallback;
        // Names are collected while searching; when nothing matches, the list is complete and the
        // message can show all the choices.
        QStringList names;
        for (const auto &[name, value] : choices) {
            if (text == QStringView(name))
                return value;
            names << QString::fromUtf16(name);
        }
        refuse(QStringLiteral("el valor «%1» de «%2» no es válido (se espera %3).")
                   .arg(text, key, names.join(QStringLiteral(", "))));
    }

    // Refuses an absent property as well, so callers first make sure that it is there. The child
    // keeps its own record of known properties and needs its own finish().
    Node child(const QString &key, const QString &childPlace)
    {
        const QJsonValue v = value(key);
        if (!v.isObject())
            refuse(QStringLiteral("la propiedad «%1» debe ser un objeto.").arg(key));
        return Node(v.toObject(), childPlace, m_source);
    }

    // An absent or null list becomes an empty one; callers that need elements must check. What the
    // elements are is left to element().
    QJsonArray array(const QString &key)
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull())
            return {};
        if (!v.isArray())
            refuse(QStringLiteral("la propiedad «%1» debe ser una lista.").arg(key));
        return v.toArray();
    }

    // Names the place by position, counting from 1: index 1 of the bands gives "banda 2 de" and
    // the page's place. That holds until the caller has read the name and calls rename().
    Node element(const QJsonArray &list, qsizetype index, const QString &kind) const
    {
        const QJsonValue v = list.at(index);
        const QString fallbackPlace
            = QStringLiteral("%1 %2 de %3").arg(kind).arg(index + 1).arg(m_place);
        // The temporary node exists just for the message, which then points at the element and not
        // at the object holding the list.
        if (!v.isObject())
            Node({}, fallbackPlace, m_source).refuse(QStringLiteral("se esperaba un objeto."));
        return Node(v.toObject(), fallbackPlace, m_source);
    }

    void rename(const QString &place) { m_place = place; }

    // Called once every property has been read.
    void finish() const
    {
        // A property is known if it was asked about, even if its value went unused. Reading one
        // only under some condition therefore makes it an error elsewhere.
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            if (!m_known.contains(it.key()))
                refuse(QStringLiteral("la propiedad «%1» no existe.").arg(it.key()));
        }
    }

private:
    QJsonObject m_object;
    QString m_place;
    // Refers to the loader's m_source, shared by all the nodes of a load.
    const QString &m_source;
    // Keys asked about so far, present or not.
    QSet<QString> m_known;
};

// In this table and those below, the order of the entries is also the order in which choice()
// lists them in its message.
constexpr std::array kBandTypes {
    std::pair {u"pageHeader", BandType::PageHeader},
    std::pair {u"columnHeader", BandType::ColumnHeader},
    std::pair {u"masterData", BandType::MasterData},
    std::pair {u"detailData", BandType::DetailData},
    std::pair {u"reportSummary", BandType::ReportSummary},
    std::pair {u"pageFooter", BandType::PageFooter},
};

constexpr std::array kObjectTypes {
    std::pair {u"text", ObjectType::Text},
    std::pair {u"systemText", ObjectType::SystemText},
    std::pair {u"picture", ObjectType::Picture},
    std::pair {u"line", ObjectType::Line},
};

constexpr std::array kStretchModes {
    std::pair {u"none", StretchMode::None},
    std::pair {u"actualHeight", StretchMode::ActualHeight},
    std::pair {u"maxHeight", StretchMode::MaxHeight},
};

constexpr std::array kShiftModes {
    std::pair {u"never", ShiftMode::Never},
    std::pair {u"always", ShiftMode::Always},
    std::pair {u"whenOverlapped", ShiftMode::WhenOverlapped},
};

constexpr std::array kHorizontal {
    std::pair {u"left", HorizontalAlignment::Left},
    std::pair {u"center", HorizontalAlignment::Center},
    std::pair {u"right", HorizontalAlignment::Right},
};

constexpr std::array kVertical {
    std::pair {u"top", VerticalAlignment::Top},
    std::pair {u"center", VerticalAlignment::Center},
    std::pair {u"bottom", VerticalAlignment::Bottom},
};

constexpr std::array kSizing {
    std::pair {u"fit", PictureSizing::Fit},
    std::pair {u"stretch", PictureSizing::Stretch},
    std::pair {u"original", PictureSizing::Original},
};

// Uses choice() with bool in place of an enum; the value goes straight into ReportPage::landscape.
constexpr std::array kOrientations {
    std::pair {u"portrait", false},
    std::pair {u"landscape", true},
};

struct PaperName
{
    const char16_t *name;
    QSizeF size;
};

// Portrait sizes in millimeters. The first entry is the default for a page without "paper", so the
// order matters, and readPaper() repeats the names in its message.
const std::array kPapers {
    PaperName {u"Letter", {215.9, 279.4}},
    PaperName {u"Legal", {215.9, 355.6}},
    PaperName {u"A4", {210.0, 297.0}},
    PaperName {u"A3", {297.0, 420.0}},
    PaperName {u"A5", {148.0, 210.0}},
    PaperName {u"Executive", {184.15, 266.7}},
};

// An unnamed object is called by its position: index 2 gives "objeto 3" after the band's place.
// Reading and the later reference check both use this, so they name an object alike.
QString objectPlace(const QString &bandPlace, const ReportObject &object, qsizetype index)
{
    return bandPlace + u'.'
        + (object.name.isEmpty() ? QStringLiteral("objeto %1").arg(index + 1) : object.name);
}

// Meant for one template, since the band names seen add up over its life. It must stay in place
// while nodes exist, because they refer to its source name.
class Loader
{
public:
    Loader(QString source, QString baseDir)
        : m_source(std::move(source))
        , m_baseDir(std::move(baseDir))
    {
    }

    ReportTemplate load(const QByteArray &json)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // No node exists yet, so the place is worked out from the parser's offset.
        if (error.error != QJsonParseError::NoError)
            throw Exception(
                QStringLiteral("Plantilla «%1», %2: %3.")
                    .arg(m_source, lineAndColumn(json, error.offset), jsonErrorText(error.error)));
        if (!doc.isObject())
            throw Exception(
                QStringLiteral("Plantilla «%1»: el documento debe ser un objeto.").arg(m_source));
        Node root(doc.object(), QStringLiteral("raíz"), m_source);
        ReportTemplate result;
        // Format and version may be left out and are then taken as the known ones; a different
        // value is refused before the rest is read.
        const QString format
            = root.string(QStringLiteral("format"), QStringLiteral("rulfex-report"));
        if (format != u"rulfex-report")
            root.refuse(QStringLiteral("el formato «%1» no es el de una plantilla de reporte.")
                            .arg(format));
        if (root.number(QStringLiteral("version"), 1) != 1)
            root.refuse(QStringLiteral("solo se conoce la versión 1 de este formato."));
        result.name = root.string(QStringLiteral("name"));
        result.title = root.string(QStringLiteral("title"), result.name);
        result.locale = root.string(QStringLiteral("locale"));
        // QLocale turns a name it does not know into the C locale, so that language marks an
        // unknown name, and "C" itself is refused too. An empty name is skipped, as it stands for
        // the process's locale.
        if (!result.locale.isEmpty() && QLocale(result.locale).language() == QLocale::C)
            root.refuse(QStringLiteral("el idioma «%1» no se conoce.").arg(result.locale));
        result.sourcePath = m_source;
        readVariables(root, result);
        const QJsonArray pages = root.array(QStringLiteral("pages"));
        // Covers an absent list as well as an empty one, so a loaded template has at least one
        // page.
        if (pages.isEmpty())
            root.refuse(QStringLiteral("la plantilla no tiene páginas («pages»)."));
        for (qsizetype i = 0; i < pages.size(); ++i)
            result.pages.push_back(readPage(root.element(pages, i, QStringLiteral("página"))));
        // Has to wait until the pages are read: finish() refuses whatever was not asked about
        // before it.
        root.finish();
        checkReferences(result);
        return result;
    }

private:
    void readVariables(Node &root, ReportTemplate &result)
    {
        const QJsonArray list = root.array(QStringLiteral("variables"));
        for (qsizetype i = 0; i < list.size(); ++i) {
            Node node = root.element(list, i, QStringLiteral("variable"));
            ReportVariable v;
            v.name = node.requiredString(QStringLiteral("name"));
            // From here on messages use the variable's name; until it is read they give its
            // position in the list.
            node.rename(QStringLiteral("variable «%1»").arg(v.name));
            v.category = node.string(QStringLiteral("category"));
            // Any JSON type is accepted. An absent value becomes an invalid QVariant.
            v.value = node.value(QStringLiteral("value")).toVariant();
            node.finish();
            // Compared with the variables already stored, so this must come before the push_back,
            // or the variable would find itself.
            if (result.variable(v.name))
                node.refuse(QStringLiteral("la variable está declarada dos veces."));
            result.variables.push_back(std::move(v));
        }
    }

    // Accepts nothing (the first known paper), a name, or an object with width and height. The
    // size is taken as portrait and "landscape" swaps it as given: 100 × 200 mm becomes 200 × 100.
    QSizeF readPaper(Node &node)
    {
        const QJsonValue paper = node.value(QStringLiteral("paper"));
        if (paper.isUndefined() || paper.isNull())
            return kPapers.front().size;
        if (paper.isString()) {
            for (const PaperName &p : kPapers) {
                // Case does not matter here, unlike in choice(): "a4" and "LETTER" are found.
                if (paper.toString().compare(QStringView(p.name), Qt::CaseInsensitive) == 0)
                    return p.size;
            }
            node.refuse(QStringLiteral("el papel «%1» no se conoce (Letter, Legal, A4, A3, A5, "
                                       "Executive, o {\"width\", \"height\"} en mm).")
                            .arg(paper.toString()));
        }
        // A number or a list also gets this far, and child() refuses it for not being an object.
        Node size = node.child(QStringLiteral("paper"), node.place() + QStringLiteral(".paper"));
        const QSizeF result(size.requiredLength(QStringLiteral("width")),
                            size.requiredLength(QStringLiteral("height")));
        size.finish();
        // Applies to sizes written out in the template; 10 mm itself still passes.
        if (result.width() < 10 || result.height() < 10)
            node.refuse(QStringLiteral("el papel es demasiado pequeño."));
        return result;
    }

    // One number sets the four sides, while an object changes those it names: {"left": 20} leaves
    // the others at the page's defaults of 10 mm.
    void readMargins(Node &node, ReportPage &page)
    {
        const QJsonValue margins = node.value(QStringLiteral("margins"));
        if (margins.isUndefined() || margins.isNull())
            return;
        if (margins.isDouble()) {
            // Read again through length() for its range check; the fallback is not used, as the
            // value is known to be a number.
            const double m = node.length(QStringLiteral("margins"), 10);
            page.marginLeft = page.marginTop = page.marginRight = page.marginBottom = m;
            return;
        }
        Node m = node.child(QStringLiteral("margins"), node.place() + QStringLiteral(".margins"));
        page.marginLeft = m.length(QStringLiteral("left"), page.marginLeft);
        page.marginTop = m.length(QStringLiteral("top"), page.marginTop);
        page.marginRight = m.length(QStringLiteral("right"), page.marginRight);
        page.marginBottom = m.length(QStringLiteral("bottom"), page.marginBottom);
        m.finish();
    }

    ReportPage readPage(Node node)
    {
        ReportPage page;
        page.name = node.requiredString(QStringLiteral("name"));
        // Done before anything else is read, so that later messages, and the places of the page's
        // bands, use its name.
        node.rename(page.name);
        page.paperSize = readPaper(node);
        page.landscape = node.choice(QStringLiteral("orientation"), kOrientations, false);
        readMargins(node, page);
        // Needs the orientation and margins already set, as size() swaps the sides. On portrait
        // Letter, side margins of 110 mm leave 215.9 - 220, below zero, and the page is refused.
        if (page.printableWidth() <= 0
            || page.size().height() - page.marginTop - page.marginBottom <= 0)
            node.refuse(QStringLiteral("los márgenes no dejan espacio para imprimir."));
        const QJsonArray bands = node.array(QStringLiteral("bands"));
        for (qsizetype i = 0; i < bands.size(); ++i)
            page.bands.push_back(readBand(node.element(bands, i, QStringLiteral("banda")), page));
        // Comes before checkPage() so that a misspelt property is reported ahead of complaints
        // about the layout it may have caused.
        node.finish();
        checkPage(node, page);
        return page;
    }

    ReportBand readBand(Node node, const ReportPage &page)
    {
        ReportBand band;
        band.name = node.requiredString(QStringLiteral("name"));
        const QString place = page.name + u'.' + band.name;
        node.rename(place);
        // Names must be unique in the whole template, not just on the page, because COUNT refers
        // to a band by name alone. The node is renamed before this, so the message tells which
        // band it is.
        if (!m_bandNames.contains(band.name))
            m_bandNames.insert(band.name);
        else
            node.refuse(QStringLiteral("ya hay otra banda con este nombre."));
        // Without this check choice() would quietly make a band without a type a master band.
        if (!node.has(QStringLiteral("type")))
            node.refuseMissing(QStringLiteral("type"));
        band.type = node.choice(QStringLiteral("type"), kBandTypes, BandType::MasterData);
        band.height = node.requiredLength(QStringLiteral("height"));
        band.stretch = node.boolean(QStringLiteral("stretch"), false);
        // Other bands are not asked about these properties, so "dataset" on a page header is
        // refused by finish() instead of being ignored.
        if (band.isDataBand()) {
            band.dataSet = node.string(QStringLiteral("dataset"));
            band.master = node.string(QStringLiteral("master"));
            // The fraction is cut off before the check, so 2.7 gives 2 rows. Zero is allowed.
            band.rowCount = int(node.number(QStringLiteral("rowCount"), 1));
            if (band.rowCount < 0)
                node.refuse(QStringLiteral("«rowCount» no puede ser negativo."));
            band.printIfDetailEmpty = node.boolean(QStringLiteral("printIfDetailEmpty"), true);
            band.keepWithDetail = node.boolean(QStringLiteral("keepWithDetail"), false);
            band.outline = compile(node.string(QStringLiteral("outline")),
                                   place + QStringLiteral(".outline"));
        }
        const QJsonArray objects = node.array(QStringLiteral("objects"));
        // The index goes along so that an object without a name can still be pointed to in
        // messages.
        for (qsizetype i = 0; i < objects.size(); ++i)
            band.objects.push_back(
                readObject(node.element(objects, i, QStringLiteral("objeto")), place, i));
        node.finish();
        return band;
    }

    ReportObject readObject(Node node, const QString &bandPlace, qsizetype index)
    {
        ReportObject object;
        object.name = node.string(QStringLiteral("name"));
        const QString place = objectPlace(bandPlace, object, index);
        node.rename(place);
        // As with bands, choice() would otherwise turn an object without a type into a text.
        if (!node.has(QStringLiteral("type")))
            node.refuseMissing(QStringLiteral("type"));
        object.type = node.choice(QStringLiteral("type"), kObjectTypes, ObjectType::Text);
        // Left and top must be given, while width and height may be 0: a horizontal line has no
        // height. As length() refuses negative values, a line of a template cannot run upward or
        // to the left.
        object.rect = QRectF(node.requiredLength(QStringLiteral("left")),
                             node.requiredLength(QStringLiteral("top")),
                             node.length(QStringLiteral("width"), 0),
                             node.length(QStringLiteral("height"), 0));
        object.shiftMode = node.choice(QStringLiteral("shift"), kShiftModes, ShiftMode::Never);
        object.color = node.color(QStringLiteral("color"), Qt::black);
        // Each kind asks about its own properties, so finish() refuses those of another, such as
        // "lineWidth" on a text.
        switch (object.type) {
        case ObjectType::Text:
        case ObjectType::SystemText:
            readText(node, object, place);
            break;
        case ObjectType::Picture:
            readPicture(node, object);
            break;
        case ObjectType::Line:
            // In points, so it goes through number() with its own range and not through length(),
            // whose limits and message are for millimeters.
            object.lineWidth = node.number(QStringLiteral("lineWidth"), 1.0);
            if (object.lineWidth < 0 || object.lineWidth > 100)
                node.refuse(QStringLiteral("«lineWidth» debe estar entre 0 y 100 puntos."));
            break;
        }
        node.finish();
        return object;
    }

    void readText(Node &node, ReportObject &object, const QString &place)
    {
        object.text = compile(node.string(QStringLiteral("text")), place);
        // Without "font" the object keeps the defaults of FontDescription. Inside it, an omitted
        // name or size keeps its default as well, and the styles are off.
        if (node.has(QStringLiteral("font"))) {
            Node font = node.child(QStringLiteral("font"), place + QStringLiteral(".font"));
            object.font.family = font.string(QStringLiteral("name"), object.font.family);
            object.font.pointSize = font.number(QStringLiteral("size"), object.font.pointSize);
            // Checked after the fallback is applied, so the default size has to lie in this range
            // too.
            if (object.font.pointSize < 1 || object.font.pointSize > 500)
                font.refuse(QStringLiteral("el tamaño debe estar entre 1 y 500 puntos."));
            object.font.bold = font.boolean(QStringLiteral("bold"), false);
            object.font.italic = font.boolean(QStringLiteral("italic"), false);
            object.font.underline = font.boolean(QStringLiteral("underline"), false);
            object.font.strikeOut = font.boolean(QStringLiteral("strikeout"), false);
            font.finish();
        }
        object.fillColor = node.color(QStringLiteral("fill"), QColor());
        // The mere presence of the object turns the frame on: an empty {} gives 1 point in black.
        // Without it frameWidth stays 0, which means no frame.
        if (node.has(QStringLiteral("frame"))) {
            Node frame = node.child(QStringLiteral("frame"), place + QStringLiteral(".frame"));
            object.frameWidth = frame.number(QStringLiteral("width"), 1.0);
            object.frameColor = frame.color(QStringLiteral("color"), Qt::black);
            frame.finish();
        }
        object.horizontalAlignment
            = node.choice(QStringLiteral("align"), kHorizontal, HorizontalAlignment::Left);
        object.verticalAlignment
            = node.choice(QStringLiteral("verticalAlign"), kVertical, VerticalAlignment::Top);
        object.wordWrap = node.boolean(QStringLiteral("wordWrap"), true);
        // The same property name is a boolean on a band; on a text it is one of the three mode
        // names.
        object.stretchMode
            = node.choice(QStringLiteral("stretch"), kStretchModes, StretchMode::None);
        object.lineSpacing = node.length(QStringLiteral("lineSpacing"), 0);
        readPadding(node, object, place);
    }

    // One number pads the four sides equally. In an object, the sides left out are 0: {"left": 2}
    // pads just the left.
    void readPadding(Node &node, ReportObject &object, const QString &place)
    {
        const QJsonValue padding = node.value(QStringLiteral("padding"));
        if (padding.isUndefined() || padding.isNull())
            return;
        if (padding.isDouble()) {
            const double p = node.length(QStringLiteral("padding"), 0);
            object.padding = {p, p, p, p};
            return;
        }
        Node p = node.child(QStringLiteral("padding"), place + QStringLiteral(".padding"));
        object.padding.left = p.length(QStringLiteral("left"), 0);
        object.padding.top = p.length(QStringLiteral("top"), 0);
        object.padding.right = p.length(QStringLiteral("right"), 0);
        object.padding.bottom = p.length(QStringLiteral("bottom"), 0);
        p.finish();
    }

    // The image comes from a file, fixed when the template loads, or from a dataset field. With
    // neither, the picture is accepted and its image stays null.
    void readPicture(Node &node, ReportObject &object)
    {
        object.dataSet = node.string(QStringLiteral("dataset"));
        object.field = node.string(QStringLiteral("field"));
        const QString file = node.string(QStringLiteral("file"));
        object.sizing = node.choice(QStringLiteral("sizing"), kSizing, PictureSizing::Fit);
        object.center = node.boolean(QStringLiteral("center"), true);
        object.transparent = node.boolean(QStringLiteral("transparent"), false);
        object.fillColor = node.color(QStringLiteral("fill"), QColor());
        // True when just one of the two is given: a field without a dataset, or a dataset without
        // a field.
        if (object.dataSet.isEmpty() != object.field.isEmpty())
            node.refuse(QStringLiteral("una imagen de datos necesita «dataset» y «field»."));
        if (!file.isEmpty() && !object.dataSet.isEmpty())
            node.refuse(QStringLiteral("una imagen toma «file» o «dataset»/«field», no ambos."));
        if (!file.isEmpty()) {
            // A relative name is resolved against the base directory and not the process's current
            // one; an absolute path is kept.
            const QString path = QDir(m_baseDir).absoluteFilePath(file);
            // Loaded right away, so an unreadable image stops the template from loading and does
            // not wait until a report is printed.
            if (!object.image.load(path))
                node.refuse(QStringLiteral("no se puede leer la imagen «%1».").arg(file));
        }
    }

    // ReportText::compile() is given the place but not the template, so its message is caught and
    // thrown again with the template's name in front.
    ReportText compile(const QString &text, const QString &place)
    {
        try {
            return ReportText::compile(text, place);
        } catch (const Exception &e) {
            throw Exception(QStringLiteral("Plantilla «%1», %2").arg(m_source, e.message()));
        }
    }

    // Same wording as Node::refuse(), for checks made from the model, where there is no node for
    // the band or object concerned.
    [[noreturn]] void refuseAt(const QString &place, const QString &what) const
    {
        throw Exception(QStringLiteral("Plantilla «%1», %2: %3").arg(m_source, place, what));
    }

    // Looks at the page as a whole, so it must run after the last band is read. It also completes
    // the page by filling in the masters.
    void checkPage(Node &node, ReportPage &page)
    {
        // Data bands are left out because a page may have several of them.
        static constexpr BandType kSingle[] = {BandType::PageHeader,
                                               BandType::ColumnHeader,
                                               BandType::ReportSummary,
                                               BandType::PageFooter};
        for (BandType type : kSingle) {
            int count = 0;
            for (const ReportBand &b : page.bands)
                count += b.type == type ? 1 : 0;
            if (count > 1)
                node.refuse(
                    QStringLiteral("tiene más de una banda de tipo «%1».").arg(bandTypeName(type)));
        }
        // These bands must leave room for data on the same page. With a height of 279.4 mm and
        // margins of 10, 259.4 is printable: bands of 100, 100 and 60 mm add up to 260 and are
        // refused. The report summary does not count.
        double fixed = 0;
        for (BandType type : {BandType::PageHeader, BandType::ColumnHeader, BandType::PageFooter}) {
            if (const ReportBand *b = page.band(type))
                fixed += b->height;
        }
        const double printable = page.size().height() - page.marginTop - page.marginBottom;
        // Filling the height exactly is refused too, since no room would remain.
        if (fixed >= printable)
            node.refuse(QStringLiteral("las bandas de encabezado y pie no dejan espacio para los "
                                       "datos."));
        linkMasters(page);
    }

    // A detail band follows the data band it names, or else the nearest data band before it.
    void linkMasters(ReportPage &page)
    {
        // Runs in page order, and a link points to an earlier band, so a band cannot be its own
        // master and links cannot form a circle.
        for (qsizetype i = 0; i < qsizetype(page.bands.size()); ++i) {
            ReportBand &band = page.bands[i];
            const QString place = page.name + u'.' + band.name;
            if (band.type == BandType::MasterData && !band.master.isEmpty())
                refuseAt(place, QStringLiteral("una banda maestra no tiene «master»."));
            if (band.type != BandType::DetailData)
                continue;
            if (band.master.isEmpty()) {
                // Searches backward and accepts a detail band as master. For a master A followed
                // by details B and C, neither naming a master, B gets A and C gets B; for C to
                // follow A directly, it has to name A.
                for (qsizetype j = i - 1; j >= 0 && band.master.isEmpty(); --j) {
                    if (page.bands[j].isDataBand())
                        band.master = page.bands[j].name;
                }
                if (band.master.isEmpty())
                    refuseAt(place, QStringLiteral("la banda de detalle no tiene banda maestra."));
                continue;
            }
            bool found = false;
            // The search stops before the band itself, so a master that stands later or on another
            // page is not found.
            for (qsizetype j = 0; j < i && !found; ++j)
                found = page.bands[j].isDataBand() && page.bands[j].name == band.master;
            if (!found)
                refuseAt(place,
                         QStringLiteral("la banda maestra «%1» no existe antes de esta banda en "
                                        "la página.")
                             .arg(band.master));
        }
    }

    // For these two kinds the segment's text is a name: a variable for Variable, a band for Count.
    // Existing is not enough for COUNT, as a page header has no rows and is refused like an
    // unknown name.
    void checkText(const ReportTemplate &tpl, const ReportText &text, const QString &place) const
    {
        for (const TextSegment &s : text.segments()) {
            if (s.kind == TextSegment::Kind::Variable && !tpl.variable(s.text))
                refuseAt(place,
                         QStringLiteral("la variable «%1» no está declarada en la plantilla.")
                             .arg(s.text));
            if (s.kind == TextSegment::Kind::Count && !isDataBand(tpl, s.text))
                refuseAt(place,
                         QStringLiteral("la banda de datos «%1» de COUNT no existe.").arg(s.text));
        }
    }

    // Can stop at the first page that has the name, because readBand() keeps band names unique in
    // the template.
    static bool isDataBand(const ReportTemplate &tpl, const QString &name)
    {
        for (const ReportPage &page : tpl.pages) {
            if (const ReportBand *b = page.band(name))
                return b->isDataBand();
        }
        return false;
    }

    // The nodes are gone by now, so places are rebuilt from the names in the model, in the same
    // form as while reading.
    void checkReferences(const ReportTemplate &tpl) const
    {
        for (const ReportPage &page : tpl.pages) {
            for (const ReportBand &band : page.bands) {
                const QString bandPlace = page.name + u'.' + band.name;
                checkText(tpl, band.outline, bandPlace + QStringLiteral(".outline"));
                for (qsizetype i = 0; i < qsizetype(band.objects.size()); ++i)
                    checkText(
                        tpl, band.objects[i].text, objectPlace(bandPlace, band.objects[i], i));
            }
        }
    }

    // Nodes hold references to this string, so it must not change during a load.
    QString m_source;
    // Where relative picture files are looked for.
    QString m_baseDir;
    // Names of the bands read so far, on all pages.
    QSet<QString> m_bandNames;
};

} // namespace

// The source name appears in messages and becomes the result's sourcePath; nothing is opened by
// it. Only the base directory decides where pictures are found.
ReportTemplate loadData(const QByteArray &json, const QString &sourceName, const QString &baseDir)
{
    return Loader(sourceName, baseDir).load(json);
}

// Messages show the bare file name, while the template's own folder becomes the base directory, so
// pictures can be stored next to it.
ReportTemplate loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se puede abrir la plantilla «%1»: %2.")
                            .arg(path, file.errorString()));
    const QFileInfo info(path);
    ReportTemplate result = loadData(file.readAll(), info.fileName(), info.absolutePath());
    // Replaces the bare file name that load() stored with the full path.
    result.sourcePath = info.absoluteFilePath();
    return result;
}

} // namespace rulfex::report::TemplateLoader
