// The screen properties dialog on real screen records and real image files:
// - a normal screen is written with the project size (spins disabled); a 240 x 180 popup
//   shows and writes 320 x 240;
// - an image of exactly 25 MiB is taken, one byte more is refused before reading; a file
//   that is no image is refused; both leave the values as they were;
// - selecting an image switches to "Imagen"; "Quitar" in the gradient type keeps the gradient,
//   in the image type goes back to "Color sólido";
// - the image type without an image previews colour 1 and stores "image" with no image;
// - preview pixels of the gradient and of each fit; cancel leaves the screen unchanged;
// - review PNGs of the dialog for each fit.
#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "core/screen.h"
#include "designer/dialogs/form_kit.h"
#include "designer/studio/screen_properties_dialog.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// A PNG 200 x 100: left half red, right half blue; padded with zeros to `size` bytes
// (bytes after the end chunk do not stop the decoder).
QByteArray test_png(qint64 size = 0) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(100, 0, 100, 100, Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (size > bytes.size()) bytes.append(QByteArray(int(size - bytes.size()), '\0'));
    return bytes;
}

class ScreenProperties : public test::DialogTest {
protected:
    QString file(const char* name, const QByteArray& bytes) {
        const QString path = QString::fromStdString(dir_.file(name));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    static QRgb pixel(ScreenPropertiesDialog& dialog, int x, int y) {
        return dialog.preview->pixmap().toImage().pixel(x, y);
    }
    test::TempDir dir_;
};

TEST_F(ScreenProperties, SizesOfNormalAndPopupScreens) {
    Screen normal("Principal");
    normal.width = 800;
    normal.height = 600;
    ScreenPropertiesDialog first(normal, nullptr, std::make_pair<std::int64_t, std::int64_t>(1366, 768));
    EXPECT_EQ(first.windowTitle(), u("Propiedades de pantalla — Principal"));
    EXPECT_FALSE(first.width_spin->isEnabled());
    EXPECT_EQ(first.width_spin->value(), 1366);
    first.apply_to(normal);
    EXPECT_EQ(normal.width, 1366);
    EXPECT_EQ(normal.height, 768);

    Screen popup("Detalle", {}, "popup");
    popup.width = 240;
    popup.height = 180;
    ScreenPropertiesDialog second(popup, nullptr, std::make_pair<std::int64_t, std::int64_t>(1366, 768));
    EXPECT_TRUE(second.width_spin->isEnabled());
    EXPECT_EQ(second.width_spin->value(), 320);
    EXPECT_EQ(second.height_spin->value(), 240);
    second.apply_to(popup);
    EXPECT_EQ(popup.width, 320);
    EXPECT_EQ(popup.height, 240);
}

TEST_F(ScreenProperties, ImageSizeLimitAndUndecodableFile) {
    Screen screen("Principal");
    ScreenPropertiesDialog dialog(screen);
    prompts.paths = {file("big.png", test_png(ScreenPropertiesDialog::MAX_IMAGE_BYTES + 1)), file("bad.png", "no image"),
                     file("exact.png", test_png(ScreenPropertiesDialog::MAX_IMAGE_BYTES))};
    dialog.select_image();
    ASSERT_EQ(prompts.calls.size(), 2u);
    EXPECT_EQ(prompts.calls[1].kind, u("warning"));
    EXPECT_EQ(prompts.calls[1].title, u("Imagen demasiado grande"));
    EXPECT_EQ(prompts.calls[1].text, u("La imagen supera 25 MB. Usa una imagen optimizada."));
    EXPECT_EQ(dialog.image_state->text(), u("Sin imagen"));
    dialog.select_image();
    ASSERT_EQ(prompts.calls.size(), 4u);
    EXPECT_EQ(prompts.calls[3].kind, u("critical"));
    EXPECT_EQ(prompts.calls[3].title, u("Fondo"));
    EXPECT_EQ(prompts.calls[3].text, u("Formato de imagen no reconocido."));
    EXPECT_EQ(dialog.mode_combo->current_key(), u("color"));
    dialog.select_image();
    EXPECT_EQ(prompts.calls.size(), 5u);
    EXPECT_EQ(dialog.image_state->text(), u("exact.png"));
    EXPECT_EQ(dialog.mode_combo->current_key(), u("image"));
    Screen written("Principal");
    dialog.apply_to(written);
    EXPECT_EQ(written.background_mode, "image");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(written.background_image_b64.get<std::string>())).size(),
              ScreenPropertiesDialog::MAX_IMAGE_BYTES);
}

TEST_F(ScreenProperties, RemoveKeepsTheGradientAndLeavesTheImageType) {
    Screen screen("Principal");
    ScreenPropertiesDialog dialog(screen);
    prompts.paths = {file("fondo.png", test_png())};
    dialog.select_image();
    dialog.mode_combo->select_key(QStringLiteral("gradient"));
    EXPECT_TRUE(dialog.color2_button->isEnabled());
    EXPECT_FALSE(dialog.fit_combo->isEnabled());
    // The image stays stored after a switch to another type until it is removed.
    Screen kept("Principal");
    dialog.apply_to(kept);
    EXPECT_TRUE(kept.background_image_b64.is_string());
    dialog.remove_image();
    EXPECT_EQ(dialog.mode_combo->current_key(), u("gradient"));
    EXPECT_EQ(dialog.image_state->text(), u("Sin imagen"));
    // Top-left is colour 1, bottom-right colour 2.
    EXPECT_EQ(QColor(pixel(dialog, 0, 0)).name(), QStringLiteral("#10151a"));
    const QImage canvas = dialog.preview->pixmap().toImage();
    EXPECT_EQ(QColor(canvas.pixel(canvas.width() - 1, canvas.height() - 1)).name(), QStringLiteral("#081018"));

    prompts.paths = {file("fondo.png", test_png())};
    dialog.select_image();
    dialog.remove_image();
    EXPECT_EQ(dialog.mode_combo->current_key(), u("color"));
    // Image type without an image: colour 1 only, stored as "image" with no image.
    dialog.mode_combo->select_key(QStringLiteral("image"));
    EXPECT_EQ(QColor(pixel(dialog, 5, 5)).name(), QStringLiteral("#10151a"));
    Screen written("Principal");
    dialog.apply_to(written);
    EXPECT_EQ(written.background_mode, "image");
    EXPECT_TRUE(written.background_image_b64.is_null());
}

TEST_F(ScreenProperties, PreviewOfEachFit) {
    Screen screen("Principal");
    screen.background = "#000000";
    ScreenPropertiesDialog dialog(screen);
    dialog.show();
    prompts.paths = {file("fondo.png", test_png())};
    dialog.select_image();
    struct Row {
        const char* fit;
        // (x fraction, y fraction) of the canvas and the colour expected there
        std::vector<std::tuple<double, double, QColor>> probes;
    };
    const QColor red(Qt::red), blue(Qt::blue), black(Qt::black);
    const std::vector<Row> rows = {
        {"stretch", {{0.02, 0.02, red}, {0.98, 0.98, blue}}},
        {"fill", {{0.02, 0.5, red}, {0.98, 0.5, blue}}},
        {"fit", {{0.25, 0.5, red}, {0.75, 0.5, blue}}},
        {"center", {{0.02, 0.02, black}, {0.52, 0.5, blue}, {0.48, 0.5, red}}},
        {"tile", {{0.0, 0.0, red}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fit);
        dialog.fit_combo->select_key(QString::fromLatin1(row.fit));
        const QImage canvas = dialog.preview->pixmap().toImage();
        ASSERT_GE(canvas.width(), 400);
        ASSERT_GE(canvas.height(), 220);
        for (const auto& [fx, fy, colour] : row.probes) {
            const int x = std::min(canvas.width() - 1, int(fx * canvas.width()));
            const int y = std::min(canvas.height() - 1, int(fy * canvas.height()));
            EXPECT_EQ(QColor(canvas.pixel(x, y)).name(), colour.name()) << x << "," << y;
        }
        if (std::string(row.fit) == "tile") {
            // From the top-left corner, every 200 px: red, blue, red again.
            EXPECT_EQ(QColor(canvas.pixel(150, 5)).name(), blue.name());
            EXPECT_EQ(QColor(canvas.pixel(250, 5)).name(), red.name());
        }
        test::shot(&dialog, QStringLiteral("screen_properties_%1").arg(QLatin1String(row.fit)));
    }
    // Opacity 0: the image disappears.
    dialog.fit_combo->select_key(QStringLiteral("stretch"));
    dialog.opacity_spin->setValue(0);
    EXPECT_EQ(QColor(pixel(dialog, 5, 5)).name(), QStringLiteral("#000000"));
    // The preview never grows the dialog.
    const QSize size = dialog.size();
    for (int i = 0; i < 5; ++i) dialog.update_preview();
    EXPECT_EQ(dialog.size(), size);
}

TEST_F(ScreenProperties, ColourChoiceAndCancelLeaveTheScreenAlone) {
    Screen screen("Principal");
    const Json before = screen.to_dict();
    ScreenPropertiesDialog dialog(screen);
    prompts.color_answer = QColor(QStringLiteral("#A0B0C0"));
    dialog.choose_color(1);
    EXPECT_EQ(prompts.calls.back().title, u("Seleccionar color de fondo"));
    EXPECT_EQ(dialog.color1_button->text(), u("#A0B0C0"));
    prompts.color_answer = QColor();
    dialog.choose_color(2);
    EXPECT_EQ(dialog.color2_button->text(), u("#081018"));
    dialog.reject();
    EXPECT_EQ(screen.to_dict(), before);
    Screen written("Principal");
    dialog.apply_to(written);
    EXPECT_EQ(written.background, "#a0b0c0");
}

}  // namespace
}  // namespace orva
