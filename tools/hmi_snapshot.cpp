// Renders one screen record to PNG pictures, as the studio (edit mode) and the runtime show it:
//   hmi_snapshot SCREEN.json OUT_DIR [--tags TAGS.json]
// SCREEN.json holds one screen record (name, width, height, background, objects, ...); the
// optional tags file is a tag table in the tag store's dictionary form; a row's "quality"
// (e.g. "STALE") is kept as the tag's quality.
// Writes OUT_DIR/<name>_edit.png and OUT_DIR/<name>_runtime.png at the screen's size, where
// <name> is the screen's name with every character outside A-Z a-z 0-9 . _ - replaced by "_".
// Exit status: 0 written, 1 an input or output failed (message on stderr), 2 bad arguments.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/action_engine.h"
#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/screen.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/hmi_scene.h"

namespace {

constexpr std::int64_t MAX_SIDE = 16384;

int fail(const std::string& message) {
    std::fprintf(stderr, "hmi_snapshot: %s\n", message.c_str());
    return 1;
}

orva::Json read_json(const std::string& path) {
    const auto bytes = orva::read_file_bytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path);
    return orva::parse_json(*bytes);
}

// The name as a plain file-name part: no separators, no "..".
std::string file_part(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        out += plain ? char(c) : '_';
    }
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "screen" + out;
    return out;
}

void paint_background(QPainter& p, const orva::Screen& screen, const QRectF& rect) {
    const QColor first(orva::qs(orva::to_text(screen.background)));
    const QColor base = first.isValid() ? first : QColor("#10151a");
    if (screen.background_mode == "gradient") {
        const QColor second(orva::qs(orva::to_text(screen.background_color2)));
        QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
        gradient.setColorAt(0.0, base);
        gradient.setColorAt(1.0, second.isValid() ? second : base);
        p.fillRect(rect, gradient);
        return;
    }
    p.fillRect(rect, base);
    if (screen.background_mode == "image" && screen.background_image_b64.is_string()) {
        QImage picture;
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(screen.background_image_b64.get<std::string>()));
        if (picture.loadFromData(bytes)) {
            p.setOpacity(std::clamp(screen.background_opacity, 0.0, 1.0));
            p.drawImage(rect, picture);
            p.setOpacity(1.0);
        }
    }
}

bool write_picture(orva::HmiScene& scene, const orva::Screen& screen, const QString& path) {
    QImage image(int(screen.width), int(screen.height), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF rect(0, 0, double(screen.width), double(screen.height));
    paint_background(painter, screen, rect);
    scene.render(&painter, rect, rect);
    painter.end();
    return image.save(path, "PNG");
}

int run(int argc, char** argv) {
    std::string screen_path, out_dir, tags_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tags" && i + 1 < argc) tags_path = argv[++i];
        else if (screen_path.empty()) screen_path = arg;
        else if (out_dir.empty()) out_dir = arg;
        else screen_path.clear(), out_dir.clear(), i = argc;
    }
    if (screen_path.empty() || out_dir.empty()) {
        std::fprintf(stderr, "usage: hmi_snapshot SCREEN.json OUT_DIR [--tags TAGS.json]\n");
        return 2;
    }
    orva::Screen screen = orva::Screen::from_dict(read_json(screen_path));
    if (screen.width < 1 || screen.height < 1 || screen.width > MAX_SIDE || screen.height > MAX_SIDE)
        return fail("screen size out of range 1.." + std::to_string(MAX_SIDE));
    orva::TagStore tags;
    if (!tags_path.empty()) {
        const orva::Json table = read_json(tags_path);
        tags.load_dict(table);
        // A stored quality stands for the last driver answer (load_dict starts from GOOD/OFFLINE).
        for (const auto& [name, row] : table.items())
            if (row.contains("quality") && row["quality"].is_string())
                tags.meta(name)["quality"] = orva::upper_text(row["quality"]);
    }
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    scene.set_active_screen(screen.screen_id, screen.name);
    for (std::size_t i = 0; i < screen.objects.size(); ++i) {
        try {
            scene.add_object(orva::HmiObject::from_dict(screen.objects[i]), false, false, false);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hmi_snapshot: object %zu skipped: %s\n", i, e.what());
        }
    }
    if (!QDir().mkpath(orva::qs(out_dir))) return fail("cannot create " + out_dir);
    const QString base = QDir(orva::qs(out_dir)).filePath(orva::qs(file_part(screen.name)));
    if (!write_picture(scene, screen, base + "_edit.png")) return fail("cannot write " + orva::u8(base) + "_edit.png");
    scene.set_runtime_mode(true);
    if (!write_picture(scene, screen, base + "_runtime.png"))
        return fail("cannot write " + orva::u8(base) + "_runtime.png");
    scene.set_runtime_mode(false);
    scene.clear_screen();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    orva::install_font_substitutions();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
