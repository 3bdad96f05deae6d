/*
 * Maps the font families that templates name to Liberation faces and builds QFonts from
 * descriptions. One table feeds two routes: resolvedFamily looks names up directly, and
 * installSubstitutions gives the same pairs to Qt. toQFont uses the first route, so it does not
 * depend on installSubstitutions having run.
 */
#include "platform/report/ReportFonts.h"

#include <array>
#include <mutex>

namespace rulfex::report::ReportFonts {

namespace {

struct Substitution
{
    const char16_t *family;
    const char16_t *replacement;
};

// Windows families and the Liberation faces that share their metrics.
constexpr std::array kSubstitutions {
    Substitution {u"Arial", u"Liberation Sans"},
    Substitution {u"Helvetica", u"Liberation Sans"},
    Substitution {u"MS Sans Serif", u"Liberation Sans"},
    Substitution {u"Times New Roman", u"Liberation Serif"},
    Substitution {u"Times", u"Liberation Serif"},
    Substitution {u"Courier New", u"Liberation Mono"},
    Substitution {u"Courier", u"Liberation Mono"},
};

} // namespace

QString resolvedFamily(const QString &family)
{
    // Case is ignored but the whole name must match: "ARIAL" becomes Liberation Sans, while "Arial
    // Narrow" comes back unchanged.
    for (const Substitution &s : kSubstitutions) {
        if (family.compare(QStringView(s.family), Qt::CaseInsensitive) == 0)
            return QString::fromUtf16(s.replacement);
    }
    return family;
}

void installSubstitutions()
{
    // The flag is shared by the whole process, so threads that arrive together register the table
    // once.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Substitution &s : kSubstitutions)
            QFont::insertSubstitution(QString::fromUtf16(s.family),
                                      QString::fromUtf16(s.replacement));
    });
}

QFont toQFont(const FontDescription &description)
{
    QFont font(resolvedFamily(description.family));
    font.setPointSizeF(description.pointSize);
    font.setBold(description.bold);
    font.setItalic(description.italic);
    font.setUnderline(description.underline);
    font.setStrikeOut(description.strikeOut);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace rulfex::report::ReportFonts
