/*
 * Builds a tree of object kinds from the widget registry and turns user choices into new objects
 * sent out by signal. A double-click looks the row's stored kind up in the registry again and
 * emits what its spec makes; the import button reads image files and emits one object per readable
 * file. The search box hides and shows the existing rows and never rebuilds the tree.
 */
#include "designer/panels/library_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/base/strings.h"
#include "designer/dialogs/ui_prompts.h"
#include "widgets/model/widget_registry.h"

namespace orva {

LibraryPanel::LibraryPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* header = new QLabel(QStringLiteral("BIBLIOTECA DE OBJETOS"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Buscar objeto..."));
    layout->addWidget(search_);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setSortingEnabled(false);
    layout->addWidget(tree_, 1);
    auto* images = new QGroupBox(QStringLiteral("IMÁGENES / OBJETOS PERSONALIZADOS"), this);
    auto* images_layout = new QVBoxLayout(images);
    auto* import = new QPushButton(QStringLiteral("＋ Importar imágenes"), images);
    import->setObjectName(QStringLiteral("primaryButton"));
    images_layout->addWidget(import);
    layout->addWidget(images);

    // The registry's order: category, then label, by character code.
    QTreeWidgetItem* category = nullptr;
    for (const WidgetSpec& spec : registry().specs()) {
        // Compares with the last category alone, so each category gets a single node just as long
        // as the registry keeps its specs adjacent.
        if (!category || category->text(0) != qs(spec.category)) {
            category = new QTreeWidgetItem(tree_, {qs(spec.category)});
            category->setExpanded(true);
        }
        auto* row = new QTreeWidgetItem(category, {qs(spec.label)});
        // Category rows carry no kind, which is how choose() tells them from object rows.
        row->setData(0, KIND_ROLE, qs(spec.kind));
    }

    connect(search_, &QLineEdit::textChanged, this, &LibraryPanel::apply_filter);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { choose(item); });
    connect(import, &QPushButton::clicked, this, &LibraryPanel::import_image);
}

// Does nothing for a null item, a category row or a kind the registry does not know.
void LibraryPanel::choose(QTreeWidgetItem* item) {
    if (!item) return;
    const QVariant kind = item->data(0, KIND_ROLE);
    if (!kind.isValid()) return;
    const std::optional<WidgetSpec> spec = registry().get(u8(kind.toString()));
    if (!spec) return;
    Q_EMIT object_requested(spec->make());
}

void LibraryPanel::apply_filter(const QString& text) {
    const QString needle = text.trimmed().toLower();
    for (int c = 0; c < tree_->topLevelItemCount(); ++c) {
        QTreeWidgetItem* category = tree_->topLevelItem(c);
        // A match on the category name shows all its rows, even those whose own label does not
        // match.
        const bool category_hit = category->text(0).toLower().contains(needle);
        bool any = false;
        for (int i = 0; i < category->childCount(); ++i) {
            QTreeWidgetItem* row = category->child(i);
            const bool shown = needle.isEmpty() || category_hit || row->text(0).toLower().contains(needle);
            row->setHidden(!shown);
            any = any || shown;
        }
        // A category with no row left to show is hidden too; clearing the search brings everything
        // back, as an empty needle matches every row.
        category->setHidden(!any);
    }
}

// Files are handled one by one, so a bad one is counted and skipped while the others still arrive.
// An empty selection emits nothing and gives no warning.
void LibraryPanel::import_image() {
    const QStringList paths =
        ui_prompts().open_files(this, QStringLiteral("Importar imágenes al lienzo"), QString(),
                                QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.webp *.gif)"));
    int failed = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Folders and oversized files are failures, the latter refused before reading.
        QFile file(path);
        // The order matters: open() comes last, so a folder or an oversized file is never opened.
        // The limit is inclusive: 26214400 bytes pass, one more is refused.
        if (!info.isFile() || info.size() > MAX_IMAGE_BYTES || !file.open(QIODevice::ReadOnly)) {
            ++failed;
            continue;
        }
        const QByteArray bytes = file.readAll();
        // readAll() returns what it got before an error, so the file's error state is what reveals
        // a partial read.
        if (file.error() != QFileDevice::NoError) {
            ++failed;
            continue;
        }
        // The size is a fixed 180 × 120 whatever the picture's own, as the bytes are not decoded
        // here. The name drops just the last suffix: "pump.v2.png" becomes "pump.v2".
        HmiObject object("image");
        object.set("width", 180);
        object.set("height", 120);
        object.set("name", u8(info.completeBaseName()));
        object.set("image_b64", bytes.toBase64().toStdString());
        object.set("color", "#ffffff");
        Q_EMIT object_requested(object);
    }
    if (failed > 0)
        ui_prompts().warning(this, QStringLiteral("Importación de imágenes"),
                             QStringLiteral("No se pudieron importar %1 archivo(s).").arg(failed));
}

}  // namespace orva
