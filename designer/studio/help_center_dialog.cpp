/*
 * Shows the HTML manual beside a list of topics, with a text search above. Topics, the home button
 * and the first display go through show_anchor, which loads the manual and scrolls to a section.
 * Links clicked in the page take a separate path that decides between the system's browser, the
 * pane and no action. Searching works on the page loaded in the pane and continues from its text
 * cursor.
 */
#include "designer/studio/help_center_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include "core/base/resource_paths.h"
#include "designer/studio/shell_opener.h"

namespace orva {

// Each pair is the label shown and the anchor it jumps to, in list order. An anchor must match one
// in the manual's HTML, or the click will not reach its section.
const std::vector<std::pair<QString, QString>> HelpCenterDialog::TOPICS{
    {QStringLiteral("Inicio rápido"), QStringLiteral("inicio")},
    {QStringLiteral("Proyecto y archivos RUZI"), QStringLiteral("proyecto")},
    {QStringLiteral("Pantallas y fondo"), QStringLiteral("pantallas")},
    {QStringLiteral("Objetos y propiedades"), QStringLiteral("objetos")},
    {QStringLiteral("Formas y lámparas bit"), QStringLiteral("formas")},
    {QStringLiteral("Galería e imágenes"), QStringLiteral("galeria")},
    {QStringLiteral("Base de Datos de TAGs"), QStringLiteral("tags")},
    {QStringLiteral("Siemens S7 / S7-200"), QStringLiteral("s7")},
    {QStringLiteral("Arduino nativo"), QStringLiteral("arduino")},
    {QStringLiteral("Kepware / OPC UA"), QStringLiteral("kepware")},
    {QStringLiteral("Modbus TCP / RTU"), QStringLiteral("modbus")},
    {QStringLiteral("Allen-Bradley"), QStringLiteral("ab")},
    {QStringLiteral("Simulación Offline / Online"), QStringLiteral("simulacion")},
    {QStringLiteral("Online de ingeniería"), QStringLiteral("online")},
    {QStringLiteral("Compilador F7"), QStringLiteral("compilador")},
    {QStringLiteral("Alarmas"), QStringLiteral("alarmas")},
    {QStringLiteral("Historian y tendencias"), QStringLiteral("historian")},
    {QStringLiteral("Audit Trail"), QStringLiteral("audit")},
    {QStringLiteral("CSV / Excel / MySQL / Web"), QStringLiteral("datos")},
    {QStringLiteral("Dinámicos"), QStringLiteral("dinamicos")},
    {QStringLiteral("Recetas y seguridad"), QStringLiteral("seguridad")},
    {QStringLiteral("Macros / Expresiones / Faceplates"), QStringLiteral("avanzado")},
    {QStringLiteral("Publicar Runtime"), QStringLiteral("publicar")},
    {QStringLiteral("Auto-guardado y recuperación"), QStringLiteral("recuperacion")},
    {QStringLiteral("Herramientas"), QStringLiteral("herramientas")},
    {QStringLiteral("Atajos de teclado"), QStringLiteral("atajos")},
    {QStringLiteral("Diagnóstico y problemas"), QStringLiteral("diagnostico")},
};

// Asked for again at each use instead of being stored; the loading, the search path and the link
// check all start from this one path.
QString HelpCenterDialog::manual_path() { return QString::fromStdString(help_path()); }

HelpCenterDialog::HelpCenterDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("ORVA HMI Zazovazir — Centro de Ayuda"));
    resize(1500, 920);
    setMinimumSize(1050, 650);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(7);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(
        QStringLiteral("<b style='font-size:14pt'>Centro de Ayuda ORVA HMI Zazovazir</b><br>"
                       "<span style='color:#66758a'>Manual HTML integrado · ingeniería, drivers, datos, "
                       "simulación y publicación</span>"),
        this);
    header->addWidget(title, 1);
    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("Buscar en todo el manual: S7-200, VW100, alarma, receta, Runtime…"));
    search->setMinimumWidth(480);
    header->addWidget(search);
    auto* find_button = new QPushButton(QStringLiteral("Buscar"), this);
    find_button->setObjectName(QStringLiteral("primaryButton"));
    header->addWidget(find_button);
    root->addLayout(header);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(new QLabel(QStringLiteral("<b>CONTENIDO</b>"), left));
    topics = new QListWidget(left);
    for (const auto& [label, anchor] : TOPICS) {
        // Passing the list as parent both appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(label, topics);
        item->setData(Qt::UserRole, anchor);
    }
    left_layout->addWidget(topics);
    browser = new QTextBrowser(splitter);
    // Links are resolved here: inside the manual in the pane, outside ones in the system's browser.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // Lets relative references in the manual, such as images, be found in the manual's own folder.
    browser->setSearchPaths({QFileInfo(manual_path()).absolutePath()});
    splitter->addWidget(left);
    splitter->addWidget(browser);
    // Extra width goes to the page: the topic list has stretch 0 and the browser 1, so the sizes
    // set below are only the starting split.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({290, 1180});
    root->addWidget(splitter, 1);

    auto* footer = new QHBoxLayout;
    search_status = new QLabel(QStringLiteral("F1 abre este centro desde cualquier momento del Zazovazir."), this);
    footer->addWidget(search_status, 1);
    auto* home = new QPushButton(QStringLiteral("Inicio del manual"), this);
    auto* close = new QPushButton(QStringLiteral("Cerrar"), this);
    footer->addWidget(home);
    footer->addWidget(close);
    root->addLayout(footer);

    connect(search, &QLineEdit::returnPressed, this, &HelpCenterDialog::find_next);
    connect(find_button, &QPushButton::clicked, this, &HelpCenterDialog::find_next);
    connect(topics, &QListWidget::itemClicked, this, &HelpCenterDialog::topic_clicked);
    connect(browser, &QTextBrowser::anchorClicked, this, &HelpCenterDialog::link_clicked);
    // The empty anchor opens the manual without a section, unlike a topic, which names one.
    connect(home, &QPushButton::clicked, this, [this] { show_anchor(QString()); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    show_anchor(QString());
}

// An empty anchor means the manual as a whole. When the manual file does not exist, the pane is
// emptied and nothing is loaded.
void HelpCenterDialog::show_anchor(const QString& anchor) {
    const QString path = manual_path();
    if (!QFileInfo(path).isFile()) {
        browser->clear();
        return;
    }
    QUrl url = QUrl::fromLocalFile(path);
    // The fragment is set only for a real anchor, so the URL for the whole manual carries none.
    if (!anchor.isEmpty()) url.setFragment(anchor);
    browser->setSource(url);
    if (!anchor.isEmpty()) browser->scrollToAnchor(anchor);
}

void HelpCenterDialog::topic_clicked(QListWidgetItem* item) {
    const QString anchor = item->data(Qt::UserRole).toString();
    // Every entry of TOPICS has an anchor; the fallback covers an item that carries no data.
    show_anchor(anchor.isEmpty() ? QStringLiteral("inicio") : anchor);
}

// Handles every click on a link, since the browser's own navigation is switched off. Web and mail
// links leave the program, local files must pass the folder check, and anything else is ignored.
void HelpCenterDialog::link_clicked(const QUrl& url) {
    // Relative links are completed from the page being shown: "#s7" becomes that page's URL with
    // the fragment s7, which then passes through the same file checks as a link to another page.
    const QUrl resolved = browser->source().resolved(url);
    const QString scheme = resolved.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        shell_opener().open(resolved);
        return;
    }
    // Drops other schemes, such as ftp. A URL without a scheme gets past this line, but it yields
    // no local path and stops at the empty target below.
    if (!resolved.isLocalFile() && !scheme.isEmpty()) return;
    // Files only inside the help folder (after links and "..").
    const QString folder = QFileInfo(QFileInfo(manual_path()).absolutePath()).canonicalFilePath();
    // The canonical path is empty when the file does not exist, so a broken link does nothing and
    // the current page stays.
    const QString target = QFileInfo(resolved.toLocalFile()).canonicalFilePath();
    // The added slash makes the prefix end at a folder boundary: with the folder /a/help, the
    // target /a/help2/x.html would match without it. Both sides are canonical, so a symbolic link
    // in the path to the help folder does not spoil the comparison.
    if (folder.isEmpty() || target.isEmpty() || !target.startsWith(folder + "/")) return;
    browser->setSource(resolved);
    if (!resolved.fragment().isEmpty()) browser->scrollToAnchor(resolved.fragment());
}

// Each call moves to the next match, because a successful find leaves the cursor on the text it
// found. Blank input returns early and leaves the status text as it was.
void HelpCenterDialog::find_next() {
    const QString needle = search->text().trimmed();
    if (needle.isEmpty()) return;
    bool found = browser->find(needle);
    if (!found) {
        // No match after the cursor: go back to the top and try once more, so the search wraps
        // around. With a single match in the page, repeated calls find that same one again. Only a
        // second failure means the text is absent.
        QTextCursor cursor = browser->textCursor();
        cursor.movePosition(QTextCursor::Start);
        browser->setTextCursor(cursor);
        found = browser->find(needle);
    }
    search_status->setText(found ? QStringLiteral("Coincidencia encontrada: %1").arg(needle)
                                 : QStringLiteral("No se encontró: %1").arg(needle));
}

}  // namespace orva
