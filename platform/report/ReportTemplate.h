#pragma once

#include "platform/report/ReportExport.h"
#include "platform/report/ReportExpression.h"
#include "platform/report/ReportFonts.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <vector>

namespace rulfex::report {

// The model of a report template: pages, bands and the objects on them. Lengths are in
// millimetres, positions relative to the top-left corner of the band that holds the object;
// font sizes and line widths are in points.

enum class BandType {
    PageHeader,
    ColumnHeader,
    MasterData,
    DetailData,
    ReportSummary,
    PageFooter,
};

enum class ObjectType { Text, SystemText, Picture, Line };

// How a text object's height follows its content: not at all, to the height its lines need, or
// to that height and then down to the bottom of the band once the band's height is known.
enum class StretchMode { None, ActualHeight, MaxHeight };

// How an object moves when an object above it (horizontally overlapping) grows: never, always by
// the growth, or only as far as needed to clear the grown object.
enum class ShiftMode { Never, Always, WhenOverlapped };

enum class HorizontalAlignment { Left, Center, Right };
enum class VerticalAlignment { Top, Center, Bottom };

// How a picture fills its frame: scaled keeping its proportions, scaled to the frame, or at its
// own size (from the resolution stored in the image).
enum class PictureSizing { Fit, Stretch, Original };

struct Padding
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct ReportObject
{
    QString name;
    ObjectType type = ObjectType::Text;
    QRectF rect; // within the band
    ShiftMode shiftMode = ShiftMode::Never;

    // Text and system text.
    ReportText text;
    FontDescription font;
    QColor color = Qt::black;
    QColor fillColor; // invalid: transparent
    QColor frameColor = Qt::black;
    double frameWidth = 0; // points; 0: no frame
    HorizontalAlignment horizontalAlignment = HorizontalAlignment::Left;
    VerticalAlignment verticalAlignment = VerticalAlignment::Top;
    bool wordWrap = true;
    StretchMode stretchMode = StretchMode::None;
    Padding padding;
    double lineSpacing = 0; // extra space between lines

    // Picture: either a dataset field or a fixed image.
    QString dataSet;
    QString field;
    QImage image;
    PictureSizing sizing = PictureSizing::Fit;
    bool center = true;
    bool transparent = false;

    // Line (also uses color): from the top-left to the bottom-right corner of rect.
    double lineWidth = 1.0; // points
};

struct ReportBand
{
    QString name;
    BandType type = BandType::MasterData;
    double height = 0;
    bool stretch = false;

    // Data bands.
    QString dataSet; // empty: printed rowCount times
    int rowCount = 1; // rows of a band without dataset
    QString master; // detail bands: the data band whose rows it follows
    bool printIfDetailEmpty = true; // master rows whose detail rows are all empty still print
    bool keepWithDetail = false; // master rows start a new page unless their first detail row fits
    ReportText outline; // entry in the preview's outline for each row, if not empty

    std::vector<ReportObject> objects;

    bool isDataBand() const { return type == BandType::MasterData || type == BandType::DetailData; }
};

struct RULFEX_REPORT_EXPORT ReportPage
{
    QString name;
    QSizeF paperSize {215.9, 279.4}; // portrait width × height
    bool landscape = false;
    double marginLeft = 10;
    double marginTop = 10;
    double marginRight = 10;
    double marginBottom = 10;
    std::vector<ReportBand> bands;

    QSizeF size() const { return landscape ? paperSize.transposed() : paperSize; }
    double printableWidth() const { return size().width() - marginLeft - marginRight; }
    const ReportBand *band(BandType type) const;
    const ReportBand *band(const QString &name) const;
};

struct ReportVariable
{
    QString name;
    QString category;
    QVariant value; // the value before the report's handler is asked
};

struct ReportTemplate
{
    QString name;
    QString title;
    QString locale; // dates and times of the run: a locale name such as "es"; empty: the process's
    QString sourcePath;
    std::vector<ReportVariable> variables;
    std::vector<ReportPage> pages;

    const ReportVariable *variable(const QString &name) const;
};

RULFEX_REPORT_EXPORT QString bandTypeName(BandType type);

} // namespace rulfex::report
