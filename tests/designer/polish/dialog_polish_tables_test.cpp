// The pure parts of the dialog polish: folding, field help, the icon and button tables and
// the size clamp.
#include <gtest/gtest.h>

#include "designer/dialog_polish.h"

namespace orva {
namespace {

// The description expected when a label matches no entry of the help table. The comparison is
// exact, so a change of this wording in the product has to be repeated here.
const QString kGeneric =
    QStringLiteral("Configura este parámetro. El valor queda asociado a esta función dentro del proyecto ORVA HMI.");

// The expected values fix the order of the steps. Tags go before entities are decoded, or
// "&lt;x&gt;" would lose its "<x>". Mnemonic ampersands go after decoding, which is why the
// "&amp;" in "Año &amp; Pingüino" vanishes and the gap closes to one space.
TEST(DialogPolishTables, Folding) {
    // The plain text keeps case, accents and colons; the key also lowers the case, strips the
    // accents and drops trailing colons with the space before them. So "  Contraseña   actual:: "
    // becomes "Contraseña actual::" and then "contrasena actual".
    const struct {
        const char* text;
        const char* plain;
        const char* key;
    } cases[] = {
        {"Nombre:", "Nombre:", "nombre"},
        {"&Nombre", "Nombre", "nombre"},
        {"<b>Nombre</b>", "Nombre", "nombre"},
        {"Nombre :", "Nombre :", "nombre"},
        {"  Contraseña   actual:: ", "Contraseña actual::", "contrasena actual"},
        {"TIMEOUT DE SESIÓN", "TIMEOUT DE SESIÓN", "timeout de sesion"},
        {"Año &amp; Pingüino&nbsp;ñ", "Año Pingüino ñ", "ano pinguino n"},
        {"<span style='x'>Ruta</span><br>archivo", "Ruta archivo", "ruta archivo"},
        {"&lt;x&gt; &#65;&#x42;", "<x> AB", "<x> ab"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_plain(QString::fromUtf8(c.text)), QString::fromUtf8(c.plain));
        EXPECT_EQ(_key(QString::fromUtf8(c.text)), QString::fromUtf8(c.key));
    }
    // A null string compares equal to an empty one in Qt, so this holds the result to being empty,
    // not to being non-null.
    EXPECT_EQ(_plain(QString()), QString(""));
}

// The help is the plain label in bold, a line break and a description. The heading keeps the
// label's own colon, and a label that folds to nothing, such as "<i></i>", gets "Ayuda del campo"
// instead.
TEST(DialogPolishTables, HelpFor) {
    // "Contraseña" alone and "Contraseña del proxy" expect different texts, so a whole key and a
    // word within a longer label are not interchangeable. In the last case the decoded "<b>x" is
    // escaped again; otherwise the tooltip would render it as markup.
    const struct {
        const char* label;
        QString expected;
    } cases[] = {
        {"Nombre:", "<b>Nombre:</b><br>Nombre descriptivo con el que este elemento aparecerá dentro del proyecto."},
        {"<b>&amp;Contraseña</b>",
         "<b>Contraseña</b><br>Contraseña de la conexión. En producción conviene usar credenciales específicas y protegidas."},
        {"Host del servidor", "<b>Host del servidor</b><br>Dirección IP o nombre DNS del equipo remoto."},
        {"Timeout de lectura (s)",
         "<b>Timeout de lectura (s)</b><br>Tiempo máximo de espera antes de considerar fallida la operación."},
        {"Contraseña del proxy",  // "password" is tried first but is not there
         "<b>Contraseña del proxy</b><br>Credencial secreta usada para autenticar la conexión. En producción utiliza una "
         "cuenta específica."},
        {"Zona horaria", "<b>Zona horaria</b><br>" + kGeneric},
        {"", "<b>Ayuda del campo</b><br>" + kGeneric},
        {"<i></i>", "<b>Ayuda del campo</b><br>" + kGeneric},
        {"&lt;b&gt;x&quot;&#39;", "<b>&lt;b&gt;x&quot;&#39;</b><br>" + kGeneric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(help_for(QString::fromUtf8(c.label)), c.expected);
    }
}

// The order of the rules decides when a title fits several. "Editar dispositivo" gives devices and
// "Editar perfil" gives edit, so the subject wins over the verb; "Histórico de alarmas" gives
// alarms, not historian. A title that fits no rule, even an empty one, still gets settings.
TEST(DialogPolishTables, DialogIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"Editar dispositivo", "devices"},   {"Nuevo TAG industrial", "tags"},
        {"Configuración de alarmas", "alarms"}, {"Histórico de alarmas", "alarms"},
        {"Tendencia", "historian"},          {"Usuarios y roles", "security"},
        {"Inicio de sesión", "login"},       {"Cambiar contraseña", "password"},
        {"Editor de expresión", "expression"}, {"Exportación CSV", "export"},
        {"Conector MySQL", "database"},      {"Diagnóstico", "test"},
        {"Editar perfil", "edit"},           {"Agregar perfil", "add"},
        {"Nuevo perfil", "add"},             {"Teclado", "settings"},
        {"", "settings"},
    };
    for (const auto& [title, name] : cases) {
        SCOPED_TRACE(title);
        // The lookup takes a folded key, not the title itself, so accents and capitals have to be
        // removed by _key first.
        EXPECT_EQ(dialog_icon_for(_key(QString::fromUtf8(title))), QString::fromUtf8(name));
    }
}

// Unlike the dialog icons there is no fallback: "Invertir" and an empty text give an empty name.
// Words match anywhere in the key, so "Stack" is caught by "ack", "Tokens" by "ok" and "Contest"
// by "test"; a new short word can therefore change buttons that seem unrelated.
TEST(DialogPolishTables, ButtonIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"Eliminar TAG", "delete"},   {"Quitar", "delete"},          {"Editar…", "edit"},
        {"Nuevo conector", "add"},    {"Examinar…", "browse"},       {"Seleccionar TAGs…", "browse"},
        {"Probar conexión", "test"},  {"Leer Kepware", "refresh"},   {"Importar", "open"},
        {"Exportar ahora", "export"}, {"Enviar", "network"},         {"&Guardar", "save_dialog"},
        {"Cancelar", "cancel"},       {"Cerrar", "close"},           {"OK", "check"},
        {"Aceptar", "check"},         {"ACK", "check"},
        // Words found inside longer words, as the rules say.
        {"Tokens", "check"},          {"Stack", "check"},            {"Contest", "test"},
        {"Diagnóstico", "test"},      {"Invertir", ""},              {"", ""},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(button_icon_for(_key(QString::fromUtf8(text))), QString::fromUtf8(name));
    }
}

// "Mover" gives dynamic_move but "Mover objeto" gives info, so that icon needs the whole key and
// not just the word. Order counts too: "Usuarios y roles" takes user, while "Roles" alone takes
// roles.
TEST(DialogPolishTables, TabIcons) {
    const std::pair<const char*, const char*> cases[] = {
        {"General", "info"},          {"Mover", "dynamic_move"},        {"Tamaño", "dynamic_size"},
        {"Relleno", "dynamic_fill"},  {"Perfilar", "dynamic_outline"},  {"Visibilidad", "dynamic_visibility"},
        {"Parpadear", "dynamic_blink"}, {"Mover objeto", "info"},        {"Drivers", "devices"},
        {"Tags", "tags"},             {"Proyecto Kepware", "tags"},     {"Alarmas", "alarms"},
        {"Históricos", "historian"},  {"Definición", "settings"},       {"Auditoría", "security"},
        {"MySQL", "database"},        {"CSV", "export"},                {"Política", "security"},
        {"Usuarios y roles", "user"}, {"Roles", "roles"},               {"Recetas", "recipe"},
        {"Acciones", "action"},       {"Apariencia", "gallery"},        {"Datos", "database"},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tab_icon_for(_key(QString::fromUtf8(text))), QString::fromUtf8(name));
    }
}

TEST(DialogPolishTables, ButtonHelp) {
    // The size is pinned, so adding or removing an entry of the table has to be matched here.
    EXPECT_EQ(button_help_table().size(), 25u);
    // "Nuevo conector" gets the text for a new element and "Conector" the one for connectors, so
    // the entry for "nuevo" must win over the other. Reordering the table would swap such texts.
    // "Invertir" matches nothing and gives an empty description.
    const std::pair<const char*, const char*> cases[] = {
        {"Nuevo conector", "Crea un nuevo elemento."},
        {"Conector", "Crea un nuevo conector de datos."},
        {"Perfil", "Crea un nuevo perfil de configuración."},
        {"Leer Kepware", "Consulta nuevamente la Configuration API de Kepware."},
        {"Probar conexión", "Ejecuta una prueba sin modificar la configuración guardada."},
        {"ACK", "Reconoce la alarma seleccionada."},
        {"Tokens", "Aplica los cambios y cierra esta ventana."},
        {"Diagnóstico", "Abre información de diagnóstico y estado."},
        {"Invertir", ""},
    };
    for (const auto& [text, description] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(button_help_for(_key(QString::fromUtf8(text))), QString::fromUtf8(description));
    }
}

TEST(DialogPolishTables, Clamp) {
    // The margins fit 2.5 percent of the shorter side: 1040 gives 26 and 728 gives 18, while 300
    // gets 12 instead of 7. The maximum then fits the area less two margins, 16 in width and 44 in
    // height: 1920 - 52 - 16 = 1852 and 1040 - 52 - 44 = 944. For 400 x 300 that height would be
    // 232, yet 260 is expected.
    const struct {
        QRect area;
        int margin;
        QSize maximum;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), 26, QSize(1852, 944)},
        {QRect(0, 0, 1366, 728), 18, QSize(1314, 648)},
        {QRect(0, 0, 400, 300), 12, QSize(360, 260)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width());
        // A dialog far larger than the area: cut to the maximum and kept inside the margins.
        const auto big = clamp_dialog_geometry({c.area, QSize(3000, 2000), QSize(3000, 2000), QSize(3000, 2000),
                                                QSize(900, 1500), QSize(0, 0)});
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(big);
        EXPECT_EQ(big->margin, c.margin);
        EXPECT_EQ(big->maximum, c.maximum);
        EXPECT_EQ(big->size, c.maximum);
        EXPECT_TRUE(big->scroll);
        EXPECT_GE(big->position.x(), c.area.left() + c.margin);
        EXPECT_GE(big->position.y(), c.area.top() + c.margin);
        // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1.
        // For the first area it is 1919 - 26 + 1 = 1894, the same as 1920 - 26.
        EXPECT_LE(big->position.x() + big->size.width(), c.area.right() - c.margin + 1);
        EXPECT_LE(big->position.y() + big->size.height(), c.area.bottom() - c.margin + 1);
        // A small one: raised to the 240 x 180 minimum and centred.
        const auto small = clamp_dialog_geometry({c.area, QSize(100, 50), QSize(100, 50), QSize(100, 50),
                                                  QSize(80, 40), QSize(0, 0)});
        ASSERT_TRUE(small);
        EXPECT_FALSE(small->scroll);
        EXPECT_EQ(small->minimum, QSize(240, 180));
        EXPECT_EQ(small->size, QSize(240, 180));
        // The tolerance absorbs integer rounding: the center of an area 1920 wide is 959, not 960.
        EXPECT_NEAR(small->position.x() + 50, c.area.center().x(), 2);  // the frame (100 wide) is centred
    }
    // The size hint alone decides the scroll; unreadable hints leave the dialog's height.
    const QRect area(0, 0, 1366, 728);
    // The dialog's own 400 would fit the maximum of 648, but the hinted 700 does not, so the body
    // scrolls. In the next call there is no hint and the 400 decides.
    EXPECT_TRUE(clamp_dialog_geometry({area, QSize(500, 400), {}, QSize(500, 700), QSize(), QSize()})->scroll);
    EXPECT_FALSE(clamp_dialog_geometry({area, QSize(500, 400), {}, QSize(), QSize(), QSize()})->scroll);
    // An offset area (a second monitor) keeps the dialog on it.
    const auto right = clamp_dialog_geometry({QRect(1920, 0, 800, 600), QSize(700, 900), {}, QSize(), QSize(), QSize()});
    ASSERT_TRUE(right);
    // With a margin of 15 the height is cut to 600 - 30 - 44 = 526. The width limit is 800 - 30 -
    // 16 = 754, so the 700 stays.
    EXPECT_EQ(right->margin, 15);
    EXPECT_EQ(right->size, QSize(700, 526));
    // 1935 is the left edge of the area, 1920, plus the margin.
    EXPECT_GE(right->position.x(), 1935);
    // No usable area: no clamp.
    EXPECT_FALSE(clamp_dialog_geometry({QRect(0, 0, 0, 600), QSize(10, 10), {}, {}, {}, {}}));
    // The result is an empty optional and not a zero size, so a caller has to test it before using
    // it.
    EXPECT_FALSE(clamp_dialog_geometry({QRect(), QSize(10, 10), {}, {}, {}, {}}));
}

}  // namespace
}  // namespace orva
