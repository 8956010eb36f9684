// Renders the program's SVG icon into a Windows-style .ico with the images desktops and file managers ask
// for: 16, 32 and 48 pixels at 4 and 8 bits per pixel, and 16, 32, 48 and 128 pixels at 32 bits per pixel.
//
//   orvane-make-icon data/orvane.svg data/orvane.ico

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

struct IconImage {
    int size;
    int bitsPerPixel;
};

// This order is also the order of the directory entries and of the bitmaps in the file.
constexpr IconImage kImages[] = {{16, 4}, {32, 4},  {48, 4},  {16, 8},  {32, 8},
                                 {48, 8}, {16, 32}, {32, 32}, {48, 32}, {128, 32}};

// The sixteen colours every 4-bit display knows.
std::vector<QRgb> sixteenColourPalette() {
    // Exactly 16 entries, as 4 bits can index; black comes first because transparent pixels use
    // index 0.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// A 6x6x6 colour cube and a ramp of 40 greys.
std::vector<QRgb> cubePalette() {
    std::vector<QRgb> palette;
    // Steps of 51 reach 255 at 5 * 51, giving 216 colours with black at index 0.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; i < 40; ++i) {
        // Runs from 4 at i = 0 to 4 + 251 = 255 at i = 39; the 40 greys bring the palette to 256.
        const int grey = 4 + i * 251 / 39;
        palette.push_back(qRgb(grey, grey, grey));
    }
    return palette;
}

// Finds the smallest squared RGB distance, ignoring alpha. On a tie the lower index stays: white
// is both 215 in the cube and 255 in the greys, and 215 is returned.
int nearestIndex(const std::vector<QRgb>& palette, QRgb colour) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
        const long dr = qRed(palette[i]) - qRed(colour);
        const long dg = qGreen(palette[i]) - qGreen(colour);
        const long db = qBlue(palette[i]) - qBlue(colour);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

QImage render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so areas the drawing leaves free must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image;
}

int rowBytes(int width, int bitsPerPixel) {
    // Bitmap rows are padded to whole 4-byte units: 48 pixels at 1 bit need 6 bytes and take 8.
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// One image as a device-independent bitmap: header, palette, colour rows and the 1-bit transparency mask,
// rows bottom-up as the format wants them.
QByteArray encodeBitmap(const QImage& image, int bitsPerPixel) {
    const int size = image.width();
    std::vector<QRgb> palette;
    if (bitsPerPixel == 4)
        palette = sixteenColourPalette();
    else if (bitsPerPixel == 8)
        palette = cubePalette();
    // The reader expects a full table of 16 or 256 entries, and none at 32 bits.
    palette.resize(bitsPerPixel == 32 ? 0 : (1u << bitsPerPixel), qRgb(0, 0, 0));

    const int colourRow = rowBytes(size, bitsPerPixel);
    const int maskRow = rowBytes(size, 1);

    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    // The height is doubled because it counts the colour rows and the mask rows together. For 16
    // pixels at 4 bits the data size is (8 + 4) * 16 = 192.
    stream << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(bitsPerPixel)
           << quint32(0) << quint32((colourRow + maskRow) * size) << qint32(0) << qint32(0) << quint32(0)
           << quint32(0);
    for (QRgb colour : palette)
        stream << quint8(qBlue(colour)) << quint8(qGreen(colour)) << quint8(qRed(colour)) << quint8(0);

    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The same threshold as in the mask below, so a pixel masked out also has colour index
            // 0; at 32 bits the full alpha is stored instead.
            const bool opaque = qAlpha(pixel) >= 128;
            if (bitsPerPixel == 32) {
                const QColor c = QColor::fromRgba(pixel);
                row[x * 4 + 0] = char(c.blue());
                row[x * 4 + 1] = char(c.green());
                row[x * 4 + 2] = char(c.red());
                row[x * 4 + 3] = char(c.alpha());
            } else if (bitsPerPixel == 8) {
                row[x] = char(opaque ? nearestIndex(palette, pixel) : 0);
            } else {
                const int index = opaque ? nearestIndex(palette, pixel) : 0;
                // Two pixels share a byte, the left one in the high half: indexes 9 and 4 give
                // 0x94.
                row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
            }
        }
        // Appended directly, as streaming a QByteArray would put its length in front. The stream
        // must not be used after this, since its own position stays behind the header.
        out.append(row);
    }
    // A set bit means transparent, with the leftmost pixel in the highest bit: x = 10 sets 0x20 in
    // byte 1.
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < size; ++x)
            if (qAlpha(image.pixel(x, y)) < 128)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the argument check because Qt removes its own options, such as -platform, from
    // argc.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvane-make-icon ICON.svg ICON.ico\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "orvane-make-icon: cannot read the SVG image %s\n", argv[1]);
        return 1;
    }

    // Encoded before the directory is written, which needs their sizes and offsets.
    std::vector<QByteArray> bitmaps;
    for (const IconImage& wanted : kImages)
        bitmaps.push_back(encodeBitmap(render(svg, wanted.size), wanted.bitsPerPixel));

    QByteArray ico;
    QDataStream stream(&ico, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    const int count = static_cast<int>(std::size(kImages));
    stream << quint16(0) << quint16(1) << quint16(count);
    // The first bitmap follows the 6-byte header and ten 16-byte entries, at 166.
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const IconImage& image = kImages[i];
        // Width and height are single bytes, so sizes up to 255 are stored as they are. The colour
        // count is 0 at 8 bits, because 256 does not fit in a byte.
        stream << quint8(image.size) << quint8(image.size) << quint8(image.bitsPerPixel == 4 ? 16 : 0)
               << quint8(0) << quint16(1) << quint16(image.bitsPerPixel) << quint32(bitmaps[i].size())
               << quint32(offset);
        // The first image takes 40 + 64 + 192 = 296 bytes, so the second starts at 462.
        offset += bitmaps[i].size();
    }
    for (const QByteArray& bitmap : bitmaps)
        ico.append(bitmap);

    QFile file(QString::fromLocal8Bit(argv[2]));
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "orvane-make-icon: cannot write %s: %s\n", argv[2],
                     qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
