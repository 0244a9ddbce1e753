// The field hint table: its 203 keys in order, the hints given with the labels kept as they
// stand, none empty, and each key found by its own label.
#include <gtest/gtest.h>

#include <set>

#include "designer/dialog_polish.h"

namespace orva {
namespace {

// Checks the hint table as a whole and then through the lookup that dialogs use. The first test
// walks the table against this list position by position, so the list has to follow the table's
// order as well as its contents. The second compares a few hints letter by letter with literal
// texts. The third turns each table key back into a dialog label and expects help_for to return
// that entry's hint. Entries here are UTF-8 and may carry an ñ; they pass through _key before any
// comparison, so they need not be in folded form themselves.
const char* const kKeys[] = {
    "nombre", "descripcion", "tipo", "habilitado", "habilitada", "driver", "dispositivo", "direccion", "tag",
    "tag / id", "tag / valor", "tags", "tags secundarios", "polling", "polling por defecto", "reconexion",
    "timeout", "escribible", "minimo", "maximo", "decimales", "endpoint", "configuration api",
    "endpoint de datos kepware", "usuario", "contraseña", "usuario config api", "contraseña config api",
    "usuario datos", "contraseña datos", "security string", "security string datos",
    "verificar certificado https", "adquisicion", "publishing opc", "publishing kepware",
    "write read-back (ms)", "write estabilidad (ms)", "namespace ua", "plantilla nodeid", "ip / host", "puerto",
    "unit id", "reintentos", "puerto com", "baudrate", "bits", "paridad n/e/o", "stop bits", "puerto s7",
    "orva_identity_beacon", "orva_identity_port", "orva_identity_interval_s", "rack", "slot", "processor slot",
    "micro800", "route opcional", "delay reconexion (s)", "heartbeat (s)", "encoding string", "ancho", "alto",
    "color principal", "color secundario", "imagen", "ajuste de imagen", "opacidad imagen",
    "mostrar cuadricula", "ajustar a cuadricula", "ajustar a objetos", "paso x", "paso y", "fullscreen",
    "kiosk mode", "monitor", "pantalla inicial", "barra estado", "presentacion", "ancho ventana",
    "alto ventana", "panel de tags", "siempre encima", "modo comunicacion", "lanzamiento servicio",
    "host ipc", "puerto ipc", "online automatico", "cache ultimo estado", "reiniciar runtime",
    "reiniciar comm", "reiniciar salida limpia", "timeout runtime", "timeout comm", "accion",
    "valor / paso", "pantalla", "perfil / conector", "condicion", "setpoint", "deadband", "prioridad",
    "mensaje", "retardo", "requiere ack", "enclavada", "estrategia", "fda estricto", "log all actions",
    "max. eventos", "modo", "periodo", "retencion", "ventana historica", "filas visibles", "fuente",
    "formato", "disparo", "cada", "tag disparador", "tags a exportar", "max. filas", "destino", "ruta",
    "nombre archivo", "sobrescribir", "separador csv", "limite carpeta", "al superar limite", "ventana",
    "url php/api", "api key", "header api key", "bearer", "mysql host", "base de datos",
    "variable entorno contraseña", "tabla", "crear tabla", "ssl ca", "verificar ssl", "seguridad habilitada",
    "requerir login", "permitir invitado solo lectura", "timeout de sesion", "bloquear tras fallos",
    "duracion bloqueo", "minimo contraseña", "exigir mayuscula", "exigir minuscula", "exigir numero",
    "exigir especial", "usuario sugerido al login", "nombre visible", "cambiar contraseña al ingresar",
    "nueva contraseña", "confirmar", "contraseña actual", "contraseña nueva", "confirmar contraseña",
    "permiso para ver", "roles para ver", "permiso para operar", "roles para operar", "verificar escritura",
    "timeout verificacion", "retardo entre tags", "detener con error", "rollback best-effort",
    "confirmar antes de aplicar", "tag dinamico", "entrada minima", "entrada maxima", "x desde", "x hasta",
    "y desde", "y hasta", "ancho desde", "ancho hasta", "alto desde", "alto hasta", "color minimo",
    "color maximo", "grosor minimo", "grosor maximo", "tag de condicion", "operador",
    "valor de comparacion", "que ocultar", "que parpadea", "tiempo visible", "rotacion desde",
    "rotacion hasta", "opacidad desde", "opacidad hasta", "texto dinamico", "nombre tag", "expresion",
    "parametros", "popup", "modal", "tamano de la cinta", "cinta contraida",
};

// The two size checks abort the test before the loop indexes both lists with one counter. The
// literal 203 is needed beside std::size because an entry dropped from both the table and kKeys
// would leave the two sizes equal.
TEST(FieldHelp, TheKeysInTableOrderFolded) {
    const auto& table = field_help_table();
    ASSERT_EQ(table.size(), std::size(kKeys));
    ASSERT_EQ(table.size(), 203u);
    std::set<QString> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(kKeys[i]);
        // Comparing by index makes order part of the contract: an entry inserted in the middle of
        // the table alone shifts every later one and fails at each of them.
        EXPECT_EQ(table[i].first, _key(QString::fromUtf8(kKeys[i])));
        // insert returns false in second when the key is already in the set, so the repeat is
        // reported at its later position.
        EXPECT_TRUE(seen.insert(table[i].first).second) << "repeated key";
        EXPECT_FALSE(table[i].second.trimmed().isEmpty());
        // The stop must be the very last character. The text is not trimmed here, unlike in the
        // check above, so a hint ending in a stop and a space fails.
        EXPECT_TRUE(table[i].second.endsWith('.')) << table[i].second.toStdString();
    }
}

TEST(FieldHelp, GivenHintsVerbatim) {
    // Labels and hints are plain char literals holding UTF-8, which is why both go through
    // QString::fromUtf8 before they are compared; the accents must survive unchanged.
    const std::pair<const char*, const char*> given[] = {
        {"nombre", "Nombre descriptivo con el que este elemento aparecerá dentro del proyecto."},
        {"timeout", "Tiempo máximo que ORVA esperará una respuesta antes de considerar fallida la operación."},
        {"contraseña", "Contraseña de la conexión. En producción conviene usar credenciales específicas y protegidas."},
        {"orva_identity_port",
         "Puerto UDP de descubrimiento ORVA. Por defecto 49671. No transporta TAGs, valores de proceso, proyectos ni "
         "credenciales."},
        {"url php/api", "URL HTTPS/HTTP del endpoint web que recibirá el JSON enviado por ORVA."},
        {"header api key", "Nombre del encabezado HTTP donde ORVA enviará la API Key."},
        {"ventana", "Periodo histórico incluido en cada envío hacia MySQL o Web."},
        {"variable entorno contraseña",
         "Nombre de una variable de entorno de Windows desde la cual leer la contraseña sin guardarla en RUZI."},
        {"timeout de sesion",
         "Cierra automáticamente la sesión después de este tiempo sin actividad. Cero deshabilita el timeout."},
        {"texto dinamico", "Texto calculado en Runtime. Usa {value} o formatos como {value:.1f}."},
        {"parametros", "Variables reutilizables del Faceplate. Se insertan con la sintaxis ${PARAM}."},
        {"tamano de la cinta",
         "Define el tamaño de iconos y botones de la cinta superior. Compacta usa iconos de 16 px."},
    };
    for (const auto& [key, hint] : given) {
        SCOPED_TRACE(key);
        bool found = false;
        // The search runs over the whole table and does not stop at a match, so if a key occurred
        // twice both of its hints would be compared.
        for (const auto& [k, h] : field_help_table())
            if (k == _key(QString::fromUtf8(key))) {
                EXPECT_EQ(h, QString::fromUtf8(hint));
                found = true;
            }
        // Without this flag a key absent from the table would pass unnoticed, since the comparison
        // inside the loop would never run.
        EXPECT_TRUE(found);
    }
}

// The label is derived from the key, so new table entries are covered without touching this test.
// For example, "timeout" becomes "&Timeout:", and help_for has to see through the accelerator, the
// capital and the colon to find the entry again.
TEST(FieldHelp, EachKeyFoundByItsOwnLabel) {
    for (const auto& [key, hint] : field_help_table()) {
        SCOPED_TRACE(key.toStdString());
        // As a dialog writes it: capitalised, with a colon and an accelerator.
        const QString label = QStringLiteral("&") + key.left(1).toUpper() + key.mid(1) + QStringLiteral(":");
        const QString help = help_for(label);
        // The hint is expected as the last part of a rich text, after a line break. It is compared
        // in escaped form because characters such as < or & in a hint must reach the tooltip as
        // text, not as markup.
        EXPECT_TRUE(help.endsWith(QStringLiteral("<br>") + hint.toHtmlEscaped())) << help.toStdString();
    }
    // Accented labels find their folded keys.
    EXPECT_TRUE(help_for(QStringLiteral("Contraseña actual:")).contains(QStringLiteral("Contraseña vigente")));
    // This label has an ñ where the table key has a plain n, and no colon, so the colon is
    // optional for the lookup.
    EXPECT_TRUE(help_for(QStringLiteral("Tamaño de la cinta")).contains(QStringLiteral("Compacta usa iconos")));
}

}  // namespace
}  // namespace orva
