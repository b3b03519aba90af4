// Draws Tarnwick's skin: the main window's background, the options background, the button
// faces and the program icon, as PNG files named by their role (res/skin_pictures.h ties
// each to its resource number). The PNGs in res/skin/ are this program's output, committed
// so that a build needs no drawing step. To redraw them after changing this file:
//
//   cmake --build <build> --target tarnwick_make_skin
//   QT_QPA_PLATFORM=offscreen <build>/res/tarnwick_make_skin res/skin
//
// Every picture but the icon comes twice: as named, and with "@2x" before the extension at
// twice the pixels, which the program loads on 2x screens.
//
// Text is set in DejaVu Sans (Debian's fonts-dejavu-core), so the output is the same on
// every machine that has it. Positions follow the main window's layout in dialog units,
// converted with x px = round(x * 6 / 4) and y px = round(y * 13 / 8).

#include "res/skin_pictures.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

using namespace tarnwick;

namespace {

constexpr int DluX(int dlu) { return (dlu * 6 + 2) / 4; }
constexpr int DluY(int dlu) { return (dlu * 13 + 4) / 8; }
QRect DluRect(int x, int y, int w, int h) { return QRect(DluX(x), DluY(y), DluX(w), DluY(h)); }

// The palette of the skin.
const QColor kDarkRed(122, 12, 12);
const QColor kDeepRed(80, 0, 0);
const QColor kPanelRed(96, 8, 8);
const QColor kYellowLight(255, 246, 170);
const QColor kYellow(255, 214, 40);
const QColor kYellowDeep(238, 170, 0);
const QColor kOrange(255, 140, 20);
const QColor kHeading(255, 190, 150);

// The main window's client area: 358 x 247 dialog units. The background picture (550 x 403)
// is stretched over it, so the skin is laid out in client pixels and drawn scaled up to the
// picture's size; stretched back, every panel lands under its controls. The button faces are
// cut from an unscaled drawing of the same skin.
constexpr int kClientW = 537;
constexpr int kClientH = 401;
constexpr int kBackgroundW = 550;
constexpr int kBackgroundH = 403;
constexpr int kTitleH = 26;

QFont SkinFont(int pixelSize, int weight = QFont::Bold, bool italic = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QImage NewImage(int w, int h, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? Qt::transparent : Qt::black);
    return image;
}

void RenderHints(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The record symbol used by the logo and the icon: a yellow disc with a dark-red dot and
// two sound waves to its right.
void DrawLogo(QPainter& p, const QRectF& box, bool waves)
{
    const double d = box.height();
    const QRectF disc(box.left(), box.top(), d, d);
    QRadialGradient g(disc.center() - QPointF(d * 0.18, d * 0.2), d * 0.7);
    g.setColorAt(0, kYellowLight);
    g.setColorAt(0.55, kYellow);
    g.setColorAt(1, kYellowDeep);
    p.setPen(QPen(kDeepRed, std::max(1.0, d / 18)));
    p.setBrush(g);
    p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    const double r = d * 0.2;
    QRadialGradient dot(disc.center() - QPointF(r * 0.35, r * 0.35), r * 1.4);
    dot.setColorAt(0, QColor(220, 40, 30));
    dot.setColorAt(1, kDeepRed);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(disc.center(), r, r);
    if (!waves)
        return;
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        const double rr = d * (0.62 + 0.22 * i);
        p.setPen(QPen(i == 0 ? kYellow : kYellowDeep, std::max(1.2, d / 9), Qt::SolidLine, Qt::RoundCap));
        const QRectF arc(disc.center().x() - rr, disc.center().y() - rr, 2 * rr, 2 * rr);
        p.drawArc(arc, -35 * 16, 70 * 16);
    }
}

// Draws the skin in client pixels (537 x 401) onto an image of any size.
void DrawMainBackground(QImage& image)
{
    QPainter p(&image);
    RenderHints(p);
    p.scale(double(image.width()) / kClientW, double(image.height()) / kClientH);

    // The body: a yellow gradient, light at the top, deep at the bottom.
    QLinearGradient body(0, kTitleH, 0, kClientH);
    body.setColorAt(0, QColor(255, 240, 150));
    body.setColorAt(0.5, kYellow);
    body.setColorAt(1, kYellowDeep);
    p.fillRect(QRect(0, 0, kClientW, kClientH), body);

    // The title strip with the logo and the name.
    QLinearGradient title(0, 0, 0, kTitleH);
    title.setColorAt(0, QColor(160, 30, 24));
    title.setColorAt(0.5, kDarkRed);
    title.setColorAt(1, kDeepRed);
    p.fillRect(QRect(0, 0, kClientW, kTitleH), title);
    p.fillRect(QRect(0, kTitleH, kClientW, 2), QColor(60, 0, 0));
    p.fillRect(QRect(0, kTitleH + 2, kClientW, 1), QColor(255, 250, 200));
    DrawLogo(p, QRectF(8, 3, 28, 20), true);
    p.setFont(SkinFont(17, QFont::Black));
    p.setPen(QColor(40, 0, 0));
    p.drawText(QPointF(45, 20), QStringLiteral("Tarnwick"));
    p.setPen(kYellow);
    p.drawText(QPointF(44, 19), QStringLiteral("Tarnwick"));
    p.setFont(SkinFont(10, QFont::Normal, true));
    p.setPen(kHeading);
    p.drawText(QPointF(140, 18), QStringLiteral("records what your computer plays"));

    // The information panel: dark red, with the column headings above the labels.
    const QRectF panel(34.5, 36.5, 484, 48);
    QLinearGradient panelFill(0, panel.top(), 0, panel.bottom());
    panelFill.setColorAt(0, QColor(130, 16, 14));
    panelFill.setColorAt(1, QColor(70, 0, 0));
    p.setPen(QPen(QColor(60, 0, 0), 1));
    p.setBrush(panelFill);
    p.drawRoundedRect(panel, 8, 8);
    p.setPen(QPen(QColor(255, 230, 150, 140), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(panel.adjusted(1, 1, -1, -1), 7, 7);
    p.setFont(SkinFont(10, QFont::Bold));
    p.setPen(kHeading);
    struct Heading {
        const char* text;
        QRect label;
    };
    const Heading headings[] = {
        {"STATUS", DluRect(36, 37, 38, 8)},  {"TIME", DluRect(84, 37, 34, 10)},
        {"TYPE", DluRect(145, 37, 25, 8)},   {"KBPS", DluRect(196, 37, 18, 8)},
        {"MODE", DluRect(234, 37, 28, 8)},   {"SAMPLE", DluRect(284, 37, 34, 10)},
    };
    for (const Heading& h : headings) {
        const QRect r(h.label.left(), 41, 90, 14);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(h.text));
    }
    // Thin separators between the columns.
    p.setPen(QPen(QColor(255, 190, 150, 70), 1));
    // Midway between neighbouring labels.
    for (int x : {118, 197, 274, 336, 409})
        p.drawLine(QPointF(x + 0.5, 44), QPointF(x + 0.5, 78));

    // The spectrum's frame: a black well with a bevel; the meter paints inside it.
    const QRect meter = DluRect(26, 60, 316, 78);
    const QRectF well = QRectF(meter).adjusted(-4.5, -4.5, 4.5, 4.5);
    p.setPen(QPen(QColor(120, 70, 0), 1));
    p.setBrush(QColor(0, 0, 0));
    p.drawRoundedRect(well, 5, 5);
    p.setPen(QPen(QColor(255, 250, 210), 1));
    p.drawLine(QPointF(well.left() + 4, well.bottom() + 1), QPointF(well.right() - 4, well.bottom() + 1));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(meter).adjusted(-1.5, -1.5, 1.5, 1.5));

    // The transport row: a shallow tray behind the three buttons.
    const QRect rec = DluRect(31, 144, 29, 27);
    const QRect next = DluRect(115, 144, 29, 27);
    const QRectF tray(rec.left() - 8.5, rec.top() - 3.5, next.right() - rec.left() + 17, rec.height() + 7);
    p.setPen(QPen(QColor(190, 120, 0), 1));
    p.setBrush(QColor(250, 200, 30));
    p.drawRoundedRect(tray, 25, 25);
    p.setPen(QPen(QColor(255, 245, 190), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tray.adjusted(1, 1, -1, -1), 24, 24);
    p.setFont(SkinFont(20, QFont::Black, true));
    p.setPen(QColor(255, 236, 140));
    p.drawText(QRect(285, 243, 226, 30), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("MP3 Recorder"));
    p.setPen(QColor(150, 30, 10));
    p.drawText(QRect(284, 242, 226, 30), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("MP3 Recorder"));

    // The output folder panel: a rounded frame with its caption, around Change, Browse and
    // the folder box.
    const QRect edit = DluRect(27, 200, 299, 16);
    const QRectF outPanel(edit.left() - 12.5, 289.5, edit.width() + 25, 71);
    QLinearGradient outFill(0, outPanel.top(), 0, outPanel.bottom());
    outFill.setColorAt(0, QColor(255, 236, 130));
    outFill.setColorAt(1, QColor(246, 190, 20));
    p.setPen(QPen(kDarkRed, 2));
    p.setBrush(outFill);
    p.drawRoundedRect(outPanel, 12, 12);
    p.setFont(SkinFont(13, QFont::Bold));
    p.setPen(kDarkRed);
    p.drawText(QRect(edit.left() + 2, 296, 170, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Output File:"));
    // The folder box's black bed, so that the edit box sits in a frame.
    p.setPen(QPen(kDeepRed, 1));
    p.setBrush(QColor(0, 0, 0));
    p.drawRoundedRect(QRectF(edit).adjusted(-2.5, -2.5, 2.5, 2.5), 3, 3);

    // The bottom row sits below a groove.
    p.setPen(QPen(QColor(190, 120, 0), 1));
    p.drawLine(QPointF(12, 369.5), QPointF(kClientW - 12, 369.5));
    p.setPen(QPen(QColor(255, 240, 170), 1));
    p.drawLine(QPointF(12, 370.5), QPointF(kClientW - 12, 370.5));

    // The window's edge: a dark-red frame along the client area's border.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kDeepRed, 2));
    p.drawRect(QRectF(1, 1, kClientW - 2, kClientH - 2));
}

constexpr int kOptionsW = 461;
constexpr int kOptionsH = 348;

// Drawn in the picture's 461 x 348 pixels onto an image of any size.
void DrawOptionsBackground(QImage& image)
{
    QPainter p(&image);
    RenderHints(p);
    p.scale(double(image.width()) / kOptionsW, double(image.height()) / kOptionsH);
    QLinearGradient g(0, 0, 0, kOptionsH);
    g.setColorAt(0, QColor(255, 250, 205));
    g.setColorAt(0.6, QColor(255, 222, 80));
    g.setColorAt(1, kYellowDeep);
    p.fillRect(QRect(0, 0, kOptionsW, kOptionsH), g);
    // A faint watermark of the logo in the lower right corner.
    p.setOpacity(0.12);
    DrawLogo(p, QRectF(kOptionsW - 130, kOptionsH - 100, 110, 80), true);
}

// A face drawn over the background it covers, so that round buttons blend into the skin.
// `where` is in client pixels; `background` is the skin at `scale` times that, and so is the
// face (the drawing itself stays in client pixels).
QImage FaceOn(const QImage& background, const QRect& where, const std::function<void(QPainter&, QRectF)>& draw,
              int scale = 1)
{
    const QRect scaled(where.topLeft() * scale, where.size() * scale);
    QImage face = background.copy(scaled).convertToFormat(QImage::Format_RGB32);
    QPainter p(&face);
    RenderHints(p);
    p.scale(scale, scale);
    draw(p, QRectF(0, 0, where.width(), where.height()));
    return face;
}

void Disc(QPainter& p, const QRectF& r, bool hover)
{
    const QRectF d = r.adjusted(2.5, 2.5, -2.5, -2.5);
    // A soft shadow below the disc.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 60, 0, 70));
    p.drawEllipse(d.translated(0, 1.5));
    QRadialGradient g(d.center() - QPointF(d.width() * 0.2, d.height() * 0.25), d.width() * 0.75);
    if (hover) {
        g.setColorAt(0, QColor(255, 210, 140));
        g.setColorAt(0.5, kOrange);
        g.setColorAt(1, QColor(200, 80, 0));
    } else {
        g.setColorAt(0, kYellowLight);
        g.setColorAt(0.5, kYellow);
        g.setColorAt(1, QColor(214, 150, 0));
    }
    p.setPen(QPen(kDarkRed, 1.5));
    p.setBrush(g);
    p.drawEllipse(d);
}

QBrush RedSymbol(const QRectF& r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(190, 30, 20));
    g.setColorAt(1, kDeepRed);
    return g;
}

void RecordDot(QPainter& p, const QRectF& r)
{
    const QRectF dot(r.center().x() - 9, r.center().y() - 9, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(RedSymbol(dot));
    p.drawEllipse(dot);
}

void StopSquare(QPainter& p, const QRectF& r)
{
    const QRectF sq(r.center().x() - 8, r.center().y() - 8, 16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(RedSymbol(sq));
    p.drawRoundedRect(sq, 2, 2);
}

void PauseBars(QPainter& p, const QRectF& r)
{
    p.setPen(Qt::NoPen);
    const QRectF a(r.center().x() - 8, r.center().y() - 9, 6, 18);
    const QRectF b(r.center().x() + 2, r.center().y() - 9, 6, 18);
    p.setBrush(RedSymbol(a));
    p.drawRoundedRect(a, 1.5, 1.5);
    p.setBrush(RedSymbol(b));
    p.drawRoundedRect(b, 1.5, 1.5);
}

void Speaker(QPainter& p, const QRectF& r)
{
    const QPointF c = r.center() + QPointF(-5, 0);
    QPainterPath body;
    body.moveTo(c + QPointF(-8, -4));
    body.lineTo(c + QPointF(-3, -4));
    body.lineTo(c + QPointF(4, -10));
    body.lineTo(c + QPointF(4, 10));
    body.lineTo(c + QPointF(-3, 4));
    body.lineTo(c + QPointF(-8, 4));
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(RedSymbol(body.boundingRect()));
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        const double rr = 6 + 5 * i;
        p.setPen(QPen(kDarkRed, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(c.x() + 4 - rr, c.y() - rr, 2 * rr, 2 * rr), -45 * 16, 90 * 16);
    }
}

void Headphones(QPainter& p, const QRectF& r, bool bright)
{
    const QColor band = bright ? QColor(90, 90, 100) : QColor(60, 60, 70);
    const QColor cup = bright ? QColor(150, 30, 20) : QColor(115, 15, 10);
    const QPointF c = r.center() + QPointF(-2, 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(band, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(c.x() - 13, c.y() - 15, 26, 26), 10 * 16, 160 * 16);
    p.setPen(QPen(QColor(30, 0, 0), 1));
    p.setBrush(cup);
    p.drawRoundedRect(QRectF(c.x() - 15, c.y() - 2, 7, 13), 3, 3);
    p.drawRoundedRect(QRectF(c.x() + 8, c.y() - 2, 7, 13), 3, 3);
    // The green plus: a new track.
    const QPointF pc = r.center() + QPointF(10, 9);
    const QColor green = bright ? QColor(60, 220, 60) : QColor(20, 170, 30);
    p.setPen(QPen(QColor(0, 70, 0), 1));
    p.setBrush(green);
    QPainterPath plus;
    plus.addRect(QRectF(pc.x() - 6.5, pc.y() - 2.5, 13, 5));
    plus.addRect(QRectF(pc.x() - 2.5, pc.y() - 6.5, 5, 13));
    p.drawPath(plus.simplified());
}

// A word button: dark red on a yellow pill; the mouse-over face underlines the word.
void WordButton(QPainter& p, const QRectF& r, const QString& word, bool hover)
{
    const QRectF pill = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(0, pill.top(), 0, pill.bottom());
    g.setColorAt(0, hover ? QColor(255, 252, 215) : QColor(255, 244, 170));
    g.setColorAt(1, hover ? QColor(255, 215, 70) : QColor(248, 200, 30));
    p.setPen(QPen(QColor(150, 60, 0), 1));
    p.setBrush(g);
    const double radius = std::min(pill.height() / 2, 8.0);
    p.drawRoundedRect(pill, radius, radius);
    QFont font = SkinFont(r.height() >= 23 ? 13 : 11, QFont::Bold);
    font.setUnderline(hover);
    p.setFont(font);
    p.setPen(kDarkRed);
    p.drawText(r.adjusted(0, 0, 0, -1), Qt::AlignCenter, word);
}

// The small round title-bar buttons: white symbol on a red disc.
void TitleButton(QPainter& p, const QRectF& r, bool cross, bool hover)
{
    const QRectF d = r.adjusted(1, 1, -1, -1);
    QRadialGradient g(d.center() - QPointF(2.5, 3), d.width() * 0.75);
    g.setColorAt(0, hover ? QColor(255, 150, 130) : QColor(240, 90, 70));
    g.setColorAt(0.6, hover ? QColor(240, 40, 30) : QColor(200, 20, 16));
    g.setColorAt(1, hover ? QColor(170, 10, 10) : QColor(120, 0, 0));
    p.setPen(QPen(hover ? QColor(255, 220, 120) : QColor(40, 0, 0), 1));
    p.setBrush(g);
    p.drawEllipse(d);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = d.center();
    if (cross) {
        p.drawLine(c + QPointF(-3.6, -3.6), c + QPointF(3.6, 3.6));
        p.drawLine(c + QPointF(-3.6, 3.6), c + QPointF(3.6, -3.6));
    } else {
        p.drawLine(c + QPointF(-4.2, 0), c + QPointF(4.2, 0));
    }
}

QImage Icon(int size)
{
    QImage image = NewImage(size, size, true);
    QPainter p(&image);
    RenderHints(p);
    const double s = size;
    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient g(0, tile.top(), 0, tile.bottom());
    g.setColorAt(0, QColor(170, 30, 24));
    g.setColorAt(1, kDeepRed);
    p.setPen(size >= 32 ? QPen(QColor(50, 0, 0), s / 48) : Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    if (size >= 32)
        DrawLogo(p, QRectF(s * 0.1, s * 0.22, s * 0.8, s * 0.56), true);
    else
        DrawLogo(p, QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8), false);
    return image;
}

bool Save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    bool ok = true;
    std::set<int> drawn;
    // Each picture once as it is (1x) and once at twice the pixels for 2x screens, under the
    // same name with "@2x" before the extension.
    for (const int scale : {1, 2}) {
        auto save = [&](const QImage& image, SkinResourceId id) {
            QString name = QString::fromLatin1(SkinPictureFileName(id));
            if (scale != 1)
                name.insert(name.lastIndexOf(u'.'), QStringLiteral("@%1x").arg(scale));
            ok &= Save(image, dir, name);
            drawn.insert(id);
        };

        QImage picture = NewImage(kBackgroundW * scale, kBackgroundH * scale);
        DrawMainBackground(picture);
        save(picture, kBmpMainBackground);
        // The skin as the window shows it, for cutting the button faces.
        QImage background = NewImage(kClientW * scale, kClientH * scale);
        DrawMainBackground(background);

        QImage options = NewImage(kOptionsW * scale, kOptionsH * scale);
        DrawOptionsBackground(options);
        save(options, kBmpOptionsBackground);
    // Each face is cut from the background where its button sits, at the picture's size.
        auto at = [](int x, int y, int w, int h) { return QRect(DluX(x), DluY(y), w, h); };
        const QRect record = at(31, 144, 44, 44);
        const QRect pause = at(73, 144, 44, 44);
        const QRect newTrack = at(115, 144, 44, 44);
        const QRect speaker = at(158, 144, 44, 44);
        save(FaceOn(background, record, [](QPainter& p, QRectF r) { Disc(p, r, false); RecordDot(p, r); }, scale), kBmpRecord);
        save(FaceOn(background, record, [](QPainter& p, QRectF r) { Disc(p, r, true); RecordDot(p, r); }, scale), kBmpRecordHover);
        save(FaceOn(background, record, [](QPainter& p, QRectF r) { Disc(p, r, false); StopSquare(p, r); }, scale), kBmpRecordDown);
        save(FaceOn(background, pause, [](QPainter& p, QRectF r) { Disc(p, r, false); PauseBars(p, r); }, scale), kBmpPause);
        save(FaceOn(background, pause, [](QPainter& p, QRectF r) { Disc(p, r, true); PauseBars(p, r); }, scale), kBmpPauseDown);
        save(FaceOn(background, newTrack, [](QPainter& p, QRectF r) { Disc(p, r, false); Headphones(p, r, false); }, scale), kBmpNewTrack);
        save(FaceOn(background, newTrack, [](QPainter& p, QRectF r) { Disc(p, r, false); Headphones(p, r, true); }, scale), kBmpNewTrackHover);
        save(FaceOn(background, speaker, [](QPainter& p, QRectF r) { Disc(p, r, false); Speaker(p, r); }, scale), kBmpSpeaker);
        save(FaceOn(background, speaker, [](QPainter& p, QRectF r) { Disc(p, r, true); Speaker(p, r); }, scale), kBmpSpeakerHover);
    
        struct Word {
            SkinResourceId normalId, hoverId;
            QRect where;
            const char* text;
        };
        const Word words[] = {
            {kBmpChange, kBmpChangeHover, at(149, 182, 75, 23), "Change"},
            {kBmpBrowse, kBmpBrowseHover, at(274, 182, 75, 23), "Browse"},
            {kBmpOption, kBmpOptionHover, at(18, 233, 53, 18), "Option"},
            {kBmpSchedule, kBmpScheduleHover, at(73, 233, 69, 21), "Schedule"},
            {kBmpHelp, kBmpHelpHover, at(157, 233, 38, 19), "Help"},
            {kBmpClose, kBmpCloseHover, at(305, 233, 43, 19), "Close"},
        };
        for (const Word& w : words) {
            const QString text = QString::fromLatin1(w.text);
            save(FaceOn(background, w.where, [&](QPainter& p, QRectF r) { WordButton(p, r, text, false); }, scale), w.normalId);
            save(FaceOn(background, w.where, [&](QPainter& p, QRectF r) { WordButton(p, r, text, true); }, scale), w.hoverId);
        }
    
        const QRect closeBox = at(345, 2, 19, 19);
        const QRect minimise = at(330, 2, 19, 19);
        save(FaceOn(background, closeBox, [](QPainter& p, QRectF r) { TitleButton(p, r, true, false); }, scale), kBmpCloseBox);
        save(FaceOn(background, closeBox, [](QPainter& p, QRectF r) { TitleButton(p, r, true, true); }, scale), kBmpCloseBoxHover);
        save(FaceOn(background, minimise, [](QPainter& p, QRectF r) { TitleButton(p, r, false, false); }, scale), kBmpMinimise);
        save(FaceOn(background, minimise, [](QPainter& p, QRectF r) { TitleButton(p, r, false, true); }, scale), kBmpMinimiseHover);
    }

    for (const AppIconPicture& icon : kAppIconPictures)
        ok &= Save(Icon(icon.size), dir, QString::fromLatin1(icon.fileName));
    // A picture the table names but nothing draws would be missing from a redrawn skin.
    for (const SkinPicture& picture : kSkinPictures) {
        if (!drawn.count(picture.id)) {
            std::fprintf(stderr, "nothing draws %s\n", picture.fileName);
            ok = false;
        }
    }

    return ok ? 0 : 1;
}
