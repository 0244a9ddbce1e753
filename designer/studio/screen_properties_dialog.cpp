/*
 * Builds the form from a Screen, holds the edited colours and image in members, and leaves size,
 * mode, fit and opacity in the widgets until apply_to reads both. The colour and image actions
 * change a member and then call update_preview, which also decides which controls are enabled; the
 * mode, fit and opacity widgets reach it through their signals. The constructor fills the widgets
 * first, connects the signals next and draws last, because update_preview reads nearly all of
 * them. The Screen given to the constructor is only read, so a cancelled dialog leaves nothing to
 * undo.
 */
#include "designer/studio/screen_properties_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/base/strings.h"
#include "core/screen.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// A value that is not a string, such as null, gives an empty text, which the constructor replaces
// with a default colour.
QString json_text(const Json& value) { return value.is_string() ? qs(value.get<std::string>()) : QString(); }

}  // namespace

// Without project_size the screen's own size stands in for the project's, so apply_to on a normal
// screen then writes back the size it had.
ScreenPropertiesDialog::ScreenPropertiesDialog(const Screen& screen, QWidget* parent,
                                               std::optional<std::pair<std::int64_t, std::int64_t>> project_size)
    : QDialog(parent),
      project_size_(project_size.value_or(std::make_pair(screen.width, screen.height))),
      popup_(screen.screen_type == "popup") {
    color1_ = json_text(screen.background);
    if (color1_.isEmpty()) color1_ = QStringLiteral("#10151a");
    color2_ = json_text(screen.background_color2);
    if (color2_.isEmpty()) color2_ = QStringLiteral("#081018");
    // image_b64_ is set only for a non-empty string, so a set value means there is an image and an
    // unset one means none; apply_to relies on this to write null.
    if (screen.background_image_b64.is_string() && !screen.background_image_b64.get<std::string>().empty())
        image_b64_ = json_text(screen.background_image_b64);

    setWindowTitle(u("Propiedades de pantalla — %1").arg(qs(screen.name)));
    resize(620, 680);
    auto* layout = new QVBoxLayout(this);

    auto* size_group = new QGroupBox(u("Pantalla"), this);
    auto* size_form = new QFormLayout(size_group);
    // The sizes are 64-bit but the spin boxes take int. A plain cast could wrap 4294967936 to 640,
    // a believable but wrong width; clamped, it becomes 2147483647.
    const auto clamp_int = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    width_spin = int_spin(320, 7680, clamp_int(popup_ ? screen.width : project_size_.first), u(" px"), size_group);
    height_spin = int_spin(240, 4320, clamp_int(popup_ ? screen.height : project_size_.second), u(" px"), size_group);
    add_row(size_form, u("Ancho"), width_spin);
    add_row(size_form, u("Alto"), height_spin);
    // The spins only display the project's size here; apply_to does not read them for a normal
    // screen.
    if (!popup_) {
        width_spin->setEnabled(false);
        height_spin->setEnabled(false);
        size_form->addRow(note(u("Pantalla normal: hereda la resolución del proyecto. Sólo las pantallas Popup "
                                 "pueden tener tamaño independiente."),
                               size_group));
    }
    layout->addWidget(size_group);

    auto* bg_group = new QGroupBox(u("Fondo HMI"), this);
    auto* bg_form = new QFormLayout(bg_group);
    mode_combo = new KeyedCombo(bg_group);
    mode_combo->add_keyed(u("Color sólido"), QStringLiteral("color"));
    mode_combo->add_keyed(u("Degradado"), QStringLiteral("gradient"));
    mode_combo->add_keyed(u("Imagen"), QStringLiteral("image"));
    mode_combo->select_key(qs(screen.background_mode));
    add_row(bg_form, u("Tipo"), mode_combo);
    color1_button = new QPushButton(bg_group);
    color2_button = new QPushButton(bg_group);
    add_row(bg_form, u("Color principal"), color1_button);
    add_row(bg_form, u("Color secundario"), color2_button);
    auto* image_row = new QWidget(bg_group);
    auto* image_layout = new QHBoxLayout(image_row);
    image_layout->setContentsMargins(0, 0, 0, 0);
    image_state = new QLabel(image_row);
    select_button = new QPushButton(u("Seleccionar…"), image_row);
    remove_button = new QPushButton(u("Quitar"), image_row);
    image_layout->addWidget(image_state, 1);
    image_layout->addWidget(select_button);
    image_layout->addWidget(remove_button);
    add_row(bg_form, u("Imagen"), image_row);
    fit_combo = new KeyedCombo(bg_group);
    fit_combo->add_keyed(u("Rellenar / recortar"), QStringLiteral("fill"));
    fit_combo->add_keyed(u("Ajustar completa"), QStringLiteral("fit"));
    fit_combo->add_keyed(u("Estirar"), QStringLiteral("stretch"));
    fit_combo->add_keyed(u("Centrada"), QStringLiteral("center"));
    fit_combo->add_keyed(u("Mosaico"), QStringLiteral("tile"));
    fit_combo->select_key(qs(screen.background_image_fit));
    add_row(bg_form, u("Ajuste de imagen"), fit_combo);
    // Opacity is stored as a fraction and edited as a percentage: 0.35 shows as 35, and apply_to
    // divides by 100 again.
    opacity_spin = real_spin(0, 100, 0, screen.background_opacity * 100.0, u(" %"), bg_group);
    add_row(bg_form, u("Opacidad imagen"), opacity_spin);
    layout->addWidget(bg_group);
    // The screen keeps only the encoded bytes and no file name, so a stored image gets a general
    // caption; select_image shows the name of a newly picked file.
    if (image_b64_) {
        image_state->setText(u("Imagen embebida"));
    } else {
        image_state->setText(u("Sin imagen"));
        image_state->setStyleSheet(QStringLiteral("color:#66758a;"));
    }

    // Ignored size policy: the label's own pixmap never makes it (and the dialog) grow.
    preview = new QLabel(this);
    // The Ignored policy below drops the label's size hint, so this minimum is what keeps the
    // preview from being squeezed away.
    preview->setMinimumHeight(240);
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(QStringLiteral("border:1px solid #3a4650; background:#090d10;"));
    layout->addWidget(preview, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const QString title = u("Fondo");
    connect(color1_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { choose_color(1); }); });
    connect(color2_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { choose_color(2); }); });
    connect(select_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { select_image(); }); });
    connect(remove_button, &QPushButton::clicked, this, [this, title] { guarded(this, title, [this] { remove_image(); }); });
    // Connected only now, after the combos were filled and given their keys: an earlier index
    // change would run update_preview while preview is still null.
    const auto redraw = [this, title] { guarded(this, title, [this] { update_preview(); }); };
    connect(mode_combo, &QComboBox::currentIndexChanged, this, redraw);
    connect(fit_combo, &QComboBox::currentIndexChanged, this, redraw);
    connect(opacity_spin, &QDoubleSpinBox::valueChanged, this, redraw);
    style_color_buttons();
    update_preview();
}

// Shows each stored colour as its button's caption and background. Only the caption is upper case;
// the member keeps its own spelling, so "#10151a" reads "#10151A".
void ScreenPropertiesDialog::style_color_buttons() {
    const auto style = [](QPushButton* button, const QString& color) {
        button->setText(color.toUpper());
        button->setMinimumHeight(28);
        button->setStyleSheet(QStringLiteral("background:%1; color:white;").arg(color));
    };
    style(color1_button, color1_);
    style(color2_button, color2_);
}

void ScreenPropertiesDialog::choose_color(int which) {
    // A reference, so the assignment below changes the member itself. Any number other than 2
    // means the main colour.
    QString& target = which == 2 ? color2_ : color1_;
    const QColor chosen = ui_prompts().color(this, QColor(target), u("Seleccionar color de fondo"));
    // An invalid colour means nothing was chosen, and the current one stays.
    if (!chosen.isValid()) return;
    // HexRgb drops alpha, so the stored text has the form "#rrggbb".
    target = chosen.name(QColor::HexRgb).toLower();
    style_color_buttons();
    update_preview();
}

void ScreenPropertiesDialog::select_image() {
    const QString path = ui_prompts().open_file(this, u("Imagen de fondo"), {},
                                                u("Imágenes (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    // image_b64_ is replaced only after the size, read and decoding checks below have passed, so
    // each early return keeps the previous image.
    if (path.isEmpty()) return;
    // The size is checked on the file before anything is read.
    const QFileInfo info(path);
    // A missing file passes this test on purpose of the next step: open fails on it and reports
    // the system's error text.
    if (info.exists() && info.size() > MAX_IMAGE_BYTES) {
        ui_prompts().warning(this, u("Imagen demasiado grande"), u("La imagen supera 25 MB. Usa una imagen optimizada."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ui_prompts().critical(this, u("Fondo"), file.errorString());
        return;
    }
    // Asking for one byte over the limit tells a file of exactly 26214400 bytes, which is
    // accepted, from a larger one, without loading the rest of it.
    const QByteArray data = file.read(MAX_IMAGE_BYTES + 1);
    if (file.error() != QFileDevice::NoError) {
        ui_prompts().critical(this, u("Fondo"), file.errorString());
        return;
    }
    if (data.size() > MAX_IMAGE_BYTES) {  // grew after the check
        ui_prompts().warning(this, u("Imagen demasiado grande"), u("La imagen supera 25 MB. Usa una imagen optimizada."));
        return;
    }
    // Decoded only to prove that Qt can read the format; the decoded picture is thrown away.
    if (QImage::fromData(data).isNull()) {
        ui_prompts().critical(this, u("Fondo"), u("Formato de imagen no reconocido."));
        return;
    }
    // The file's own bytes are kept, not a re-encoded picture. Base64 makes 4 characters of every
    // 3 bytes, so a file at the limit takes 34952536 characters in the project.
    image_b64_ = QString::fromLatin1(data.toBase64());
    QString name = path;
    // Cuts after the last separator of either kind. With none, lastIndexOf gives -1 and mid(0)
    // keeps the whole name.
    name = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    image_state->setText(name);
    image_state->setStyleSheet({});
    mode_combo->select_key(QStringLiteral("image"));
    // Needed besides select_key: when the mode is already "image" the index does not change, no
    // signal comes, and the new picture would not be drawn.
    update_preview();
}

void ScreenPropertiesDialog::remove_image() {
    image_b64_.reset();
    image_state->setText(u("Sin imagen"));
    image_state->setStyleSheet(QStringLiteral("color:#66758a;"));
    // Only the image mode has to be left; a solid colour or gradient stays selected.
    if (mode_combo->current_key() == QStringLiteral("image")) mode_combo->select_key(QStringLiteral("color"));
    update_preview();
}

// Sets the enabled state of the controls from the mode, then paints the background into a pixmap
// the size of the preview: colour or gradient first, the image over it.
void ScreenPropertiesDialog::update_preview() {
    const QString mode = mode_combo->current_key();
    const bool image_mode = mode == QStringLiteral("image");
    color2_button->setEnabled(mode == QStringLiteral("gradient"));
    for (QWidget* widget : {static_cast<QWidget*>(image_state), static_cast<QWidget*>(select_button),
                            static_cast<QWidget*>(remove_button), static_cast<QWidget*>(fit_combo),
                            static_cast<QWidget*>(opacity_spin)})
        widget->setEnabled(image_mode);

    const QRect area = preview->contentsRect();
    // The constructor calls this before the layout has given the label its size, so the canvas has
    // a floor of 400 x 220.
    QPixmap canvas(std::max(400, area.width()), std::max(220, area.height()));
    canvas.fill(QColor(QStringLiteral("#090d10")));
    QPainter painter(&canvas);
    const QRect full(QPoint(0, 0), canvas.size());
    if (mode == QStringLiteral("gradient")) {
        QLinearGradient gradient(full.topLeft(), full.bottomRight());
        gradient.setColorAt(0, QColor(color1_));
        gradient.setColorAt(1, QColor(color2_));
        painter.fillRect(full, gradient);
    } else {
        // Image mode also starts from the main colour, which shows around a smaller image and
        // through one below 100 % opacity.
        painter.fillRect(full, QColor(color1_));
    }
    if (image_mode && image_b64_) {
        const QImage image = QImage::fromData(QByteArray::fromBase64(image_b64_->toLatin1()));
        // Text that does not decode to an image leaves just the background.
        if (!image.isNull()) {
            painter.setOpacity(opacity_spin->value() / 100.0);
            const QString fit = fit_combo->current_key();
            // Offsets go negative for an image larger than the canvas, which crops it evenly: 1000
            // px on a 400 px canvas starts at -300 and loses 300 px on each side.
            const auto centred = [&](const QImage& img) {
                painter.drawImage(QPoint((canvas.width() - img.width()) / 2, (canvas.height() - img.height()) / 2), img);
            };
            if (fit == QStringLiteral("stretch")) {
                painter.drawImage(full, image);
            } else if (fit == QStringLiteral("tile")) {
                painter.drawTiledPixmap(full, QPixmap::fromImage(image));
            } else if (fit == QStringLiteral("fit")) {
                // The smaller scale wins: 800 x 400 on a 400 x 220 canvas becomes 400 x 200, with
                // 10 px of background above and below.
                centred(image.scaled(canvas.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            } else if (fit == QStringLiteral("center")) {
                centred(image);
            } else {
                // "fill" and any unknown key: the larger scale wins, so 800 x 400 on 400 x 220
                // becomes 440 x 220 and loses 20 px on the left and right.
                centred(image.scaled(canvas.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
            }
        }
    }
    // Painting has to end before the label takes its copy of the canvas.
    painter.end();
    preview->setPixmap(canvas);
}

void ScreenPropertiesDialog::apply_to(Screen& screen) const {
    if (popup_) {
        screen.width = width_spin->value();
        screen.height = height_spin->value();
    } else {
        // Taken from the stored pair rather than the spins, whose limits could alter a project
        // size outside 320-7680 by 240-4320.
        screen.width = project_size_.first;
        screen.height = project_size_.second;
    }
    screen.background = u8(color1_);
    screen.background_mode = u8(mode_combo->current_key());
    screen.background_color2 = u8(color2_);
    // Written whatever the mode is, so an image survives a switch to a solid colour and is there
    // when the mode is switched back.
    screen.background_image_b64 = image_b64_ ? Json(u8(*image_b64_)) : Json(nullptr);
    screen.background_image_fit = u8(fit_combo->current_key());
    screen.background_opacity = opacity_spin->value() / 100.0;
}

}  // namespace orva
