/*
 * Holds the fixed catalogue of finding codes and serves it in two ways: as the whole list in table
 * order, or as one row found by its code. A row ties a code to its severity, the number of its
 * pass and a suggestion text. The table is built once as a constant, and the first search adds a
 * hash index that points into it, so both functions hand out the same row objects. Nothing is
 * changed after that, and a code without a row gives a null pointer.
 */
#include "compiler/diagnostic_codes.h"

#include <unordered_map>

#include "compiler/diagnostic.h"

namespace orva {
namespace {

// The three aliases take their values from diagnostic.h, the same words by which CompileResult
// counts, so the table and the totals cannot drift apart in spelling. They sit in the unnamed
// namespace, which keeps such short names private to this source file. One diagnostic with this
// severity is enough to make success() false.
constexpr const char* E = SEVERITY_ERROR;
// Diagnostics with this severity are counted by warnings() and leave success() true, because
// success() looks at the error count alone.
constexpr const char* W = SEVERITY_WARNING;
// R704 is the one row that uses this severity. Like a warning, it has its own total and does not
// make a compile fail.
constexpr const char* I = SEVERITY_INFO;

// {code, severity, pass, suggestion}. A new pass adds its rows here, in its check order.
const std::vector<DiagnosticCode> CODES{
    // 1 project
    {"P001", E, 1, "Guarda el proyecto nuevamente desde ORVA HMI Studio."},
    {"P002", E, 1, "Crea al menos una pantalla."},
    {"P003", W, 1, "Asigna un nombre descriptivo al proyecto."},
    // 2 runtime
    {"R001", E, 2, "Selecciona una pantalla válida en Configuración Runtime."},
    {"R002", E, 2, "Usa windowed o fullscreen."},
    {"R003", E, 2, "Configura un tamaño de ventana de al menos 320×240."},
    // 3 devices
    {"D001", W, 3, "Si es un plugin propio, verifica que esté instalado en Runtime."},
    {"D002", E, 3, "Debe comenzar con opc.tcp://"},
    {"D003", E, 3, "Usa http:// o https://"},
    {"D004", E, 3, "Debe comenzar con opc.tcp://"},
    {"D005", E, 3, "Configura la dirección del PLC/dispositivo."},
    {"D006", E, 3, "Ejemplo: COM3."},
    {"D007", E, 3, "Usa AUTO o un puerto como COM4."},
    // 4 tags
    {"T001", W, 4, "Verifica que el driver soporte ese tipo."},
    {"T002", E, 4, "Asigna NodeId/dirección PLC/registro."},
    {"T003", E, 4, "Selecciona un dispositivo en el Gestor de TAGs."},
    {"T004", E, 4, "Corrige el Device ID o crea el dispositivo."},
    {"T005", W, 4, "Revisa la asignación del TAG."},
    {"T006", W, 4, "Para uso general usa 50 ms o más."},
    {"T007", E, 4, "Usa un número entero en milisegundos."},
    // 5 screens, objects, actions
    {"S007", W, 5, "Al abrir/guardar el proyecto se generará una identidad estable."},
    {"S008", E, 5, "Cada pantalla debe tener identidad interna exclusiva."},
    {"S001", E, 5, "Configura ancho y alto mayores que cero."},
    {"S009", E, 5,
     "Las pantallas normales deben heredar la resolución del proyecto; usa Popup para tamaños independientes."},
    {"S002", E, 5, "Usa color, gradient o image."},
    {"S003", W, 5, "Usa formato #RRGGBB."},
    {"S004", W, 5, "Usa formato #RRGGBB."},
    {"S005", E, 5, "Selecciona una imagen o cambia el tipo de fondo."},
    {"S006", E, 5, "Vuelve a seleccionar la imagen."},
    {"O010", E, 5, "Reabre y guarda el proyecto con Zazovazir 7.6.5 para migrar el screen_id."},
    {"O011", W, 5, "Renombra uno de los objetos; Copy/Paste 7.6.5 autonombra las copias."},
    {"O001", W, 5, "Al abrir/guardar esa pantalla Studio generará un ID estable."},
    {"O002", E, 5, "Duplica/recrea uno de los objetos para generar un ID nuevo."},
    {"O006", E, 5, "Revisa X, Y, ancho y alto."},
    {"O003", E, 5, "Redimensiona el objeto."},
    {"O004", W, 5, "Muévelo dentro del área visible."},
    {"O005", W, 5, "Revisa su posición o tamaño."},
    {"O007", E, 5, "Crea el TAG o corrige el binding."},
    {"O008", E, 5, "Corrige TAGs secundarios."},
    {"A001", W, 5, "Revisa el evento del objeto."},
    {"A002", E, 5, "Selecciona una acción válida."},
    {"A003", W, 5, "Si es un plugin, verifica que exista en Runtime."},
    {"A004", E, 5, "Selecciona el TAG objetivo."},
    {"A005", E, 5, "Corrige el TAG objetivo."},
    {"A010", E, 5, "Escribe sobre el TAG de PLC/origen, no sobre el resultado calculado."},
    {"A006", E, 5, "Selecciona una pantalla válida."},
    {"A007", W, 5, "Revisa la alarma a reconocer."},
    {"A008", E, 5, "Selecciona un perfil CSV/Excel válido."},
    {"A009", E, 5, "Selecciona un conector válido."},
    {"O009", W, 5, "Vuelve a importar la imagen."},
    // 6 dynamics
    {"DYN001", E, 6, "Selecciona un TAG o deshabilita esta dinámica."},
    {"DYN002", E, 6, "Selecciona un TAG válido."},
    {"DYN003", W, 6, "Usa un rango distinto para que la interpolación pueda variar."},
    {"DYN007", W, 6, "Usa {value} o formatos como {value:.1f}."},
    // 7 alarms
    {"L001", E, 7, "Edita y guarda nuevamente la alarma."},
    {"L002", E, 7, "Genera un ID único."},
    {"L003", E, 7, "Selecciona un TAG válido."},
    {"L004", E, 7, "Configura una condición soportada."},
    {"L005", E, 7, "Usa CRITICAL/HIGH/MEDIUM/LOW."},
    // 8 historian
    {"H001", E, 8, "Crea el TAG o elimina la configuración histórica."},
    {"H002", E, 8, "Usa PERIODIC u ON_CHANGE."},
    {"H003", W, 8, "Revisa carga de CPU/disco."},
    {"H004", E, 8, "Configura milisegundos enteros."},
    // 9 audit trail
    {"U001", E, 9, "Corrige la lista de TAGs auditados."},
    {"U002", W, 9, "Verifica plugins/acciones."},
    // 10 exports
    {"E001", E, 10, "Edita y guarda nuevamente el perfil."},
    {"E002", E, 10, "Genera un ID único."},
    {"E003", E, 10, "Selecciona una fuente válida."},
    {"E004", E, 10, "Usa CSV o XLSX."},
    {"E005", E, 10, "Usa ACTION/INTERVAL/TAG_CHANGE/ALARM_EVENT."},
    {"E006", E, 10, "Selecciona un TAG válido."},
    {"E007", E, 10, "Corrige la lista de TAGs."},
    {"E008", E, 10, "Selecciona un destino soportado."},
    {"E009", E, 10, "Selecciona una carpeta/archivo."},
    // 11 data connectors
    {"C001", E, 11, "Edita y guarda nuevamente el conector."},
    {"C002", E, 11, "Genera un ID único."},
    {"C003", E, 11, "Usa HTTP o MYSQL."},
    {"C011", E, 11, "Selecciona una fuente soportada por Datos/Conectores."},
    {"C004", E, 11, "Selecciona un disparo soportado."},
    {"C005", E, 11, "Selecciona un TAG válido."},
    {"C006", E, 11, "Corrige la lista de TAGs del conector."},
    {"C007", E, 11, "Configura la URL de recepción."},
    {"C008", E, 11, "Configura IP o dominio del servidor."},
    {"C009", E, 11, "Configura el nombre de la base."},
    {"C010", W, 11, "Configura credenciales o una política equivalente."},
    // 12 security
    {"SEC000", W, 12, "Activa Audit Trail para conservar login/logout, accesos denegados y cambios de seguridad."},
    {"SEC001", E, 12, "Crea al menos un usuario administrador."},
    {"SEC004", E, 12, "Edita/crea nuevamente el usuario."},
    {"SEC005", E, 12, "Asigna al menos un rol."},
    {"SEC007", E, 12, "Define una contraseña."},
    {"SEC008", E, 12, "Conserva al menos un administrador para evitar bloqueo del sistema."},
    {"SEC010", W, 12, "Usa nombres distintos para evitar confusión."},
    {"SEC012", E, 12, "Elimina la regla o corrige el nombre de pantalla."},
    {"SEC014", E, 12, "Selecciona un permiso válido."},
    {"SEC015", W, 12, "Usa un Role ID o nombre de rol existente."},
    // 13 recipes
    {"RCP002", W, 13, "Usa nombres distintos para facilitar operación."},
    {"RCP003", W, 13, "Agrega TAGs antes de usarla en Runtime."},
    {"RCP004", E, 13, "Corrige el TAG o elimínalo de la receta."},
    {"RCP005", E, 13, "Usa un TAG escribible."},
    {"RCP006", E, 13, "Selecciona una receta válida."},
    {"RCP007", W, 13, "Activa verificación para detectar fallos que disparen rollback."},
    // 14 advanced engineering
    {"E600", E, 14, "Usa BOOL, INT, DINT, REAL, DOUBLE o STRING."},
    {"E601", E, 14, "Usa un nombre distinto."},
    {"E602", E, 14, "Usa funciones permitidas y tag(\"Nombre.TAG\")."},
    {"E603", E, 14, "Crea el TAG o corrige la expresión."},
    {"E604", E, 14, "Rompe el ciclo entre TAGs calculados."},
    {"M601", E, 14, "Corrige la condición."},
    {"M602", E, 14, "Corrige la expresión booleana."},
    {"M603", W, 14, "Agrega acciones o deshabilita la macro."},
    {"M605", E, 14, "Reduce la secuencia o aumenta el límite de ingeniería."},
    {"M607", E, 14, "Selecciona una acción válida."},
    {"M608", W, 14, "Si corresponde a un plugin, confirma que exista en Runtime."},
    {"M616", E, 14, "Configura Momentáneo en un botón/interruptor de pantalla, no dentro de una macro."},
    {"M609", E, 14, "Selecciona el TAG."},
    {"M610", E, 14, "Corrige el TAG objetivo."},
    {"M611", E, 14, "Escribe sobre un TAG físico/SIM normal."},
    {"M612", E, 14, "Selecciona una pantalla válida."},
    {"M613", E, 14, "Selecciona la macro a ejecutar."},
    {"M606", E, 14, "Elimina la llamada circular."},
    {"F601", W, 14, "Recréalo desde una selección."},
    {"F602", W, 14, "Declara el parámetro en la plantilla."},
    {"P602", E, 14, "Corrige o elimina la conexión."},
    {"P603", E, 14, "Reconecta los objetos."},
    {"P604", E, 14, "Reconecta los objetos."},
    {"P605", E, 14, "Selecciona dos objetos distintos."},
    {"U601", E, 14, "Elimina la configuración obsoleta."},
    {"M614", E, 14, "Selecciona una macro válida."},
    {"M615", E, 14, "Habilita esa pantalla como Popup."},
    {"M604", E, 14, "Selecciona una macro válida."},
    {"U602", E, 14, "Habilítala en Pantallas Popup."},
    // 15 scheduler
    {"SCH002", W, 15, "Agrega al menos una acción."},
    {"SCH003", E, 15, "Selecciona al menos un día."},
    {"SCH006", E, 15, "Selecciona un TAG válido."},
    {"SCH007", E, 15, "Selecciona una pantalla válida."},
    {"SCH008", E, 15, "Selecciona una macro válida."},
    // 16 function keys
    {"FK001", E, 16, "Conserva una sola definición por tecla/contexto."},
    {"FK002", E, 16, "Selecciona una pantalla válida."},
    {"FK003", W, 16, "Agrega acciones de pulsación o liberación."},
    {"FK004", E, 16, "Selecciona un rol válido."},
    {"FK007", E, 16, "Selecciona un TAG válido."},
    {"FK008", E, 16, "Selecciona una pantalla válida."},
    {"FK009", E, 16, "Selecciona una macro válida."},
    // 17 release
    {"R701", E, 17, "Define una versión antes de publicar."},
    {"R702", W, 17, "Usa algo como 1.0.0, 1.2.3-beta o 2026.08.13."},
    {"R703", W, 17, "Define el nombre de la empresa/publicador."},
    {"R704", I, 17, ""},
};

}  // namespace

// Returns the table itself by reference, without a copy, so callers see the rows in the order
// written above. That order goes by pass, from 1 to 17, and inside a pass it is not numeric: S007
// and S008 stand before S001, and M604 comes after M615. Code that needs the codes sorted has to
// sort its own copy.
const std::vector<DiagnosticCode>& diagnostic_codes() { return CODES; }

// Finds a row by its exact code, case included: "DYN003" gives the warning row of pass 6, while
// "dyn003" and "SEC002" give null, so callers must test the result before using it. The argument
// is only read during the call and is not kept, so a view of a temporary string will do. The
// returned pointer refers to a row inside CODES; the caller does not own it and must not delete
// it.
const DiagnosticCode* find_diagnostic_code(std::string_view code) {
    // The lambda runs once, on the first call, and the language guarantees that threads arriving
    // together wait for it to finish. Later calls only read the map, so they need no lock. Because
    // the index is not rebuilt, the first call must come after CODES has been constructed, which
    // rules out calls from the initialisers of globals in other source files.
    static const auto* index = [] {
        // The map is allocated and deliberately has no matching delete: it stays until the process
        // ends and no destructor runs for it at exit. The rows it points to do not share that
        // lifetime, as they belong to the ordinary global CODES.
        auto* map = new std::unordered_map<std::string_view, const DiagnosticCode*>();
        // Keys and values both refer into CODES instead of copying from it. That holds because the
        // vector is const: it cannot grow and move its rows, which would leave the views and
        // pointers dangling. The loop variable must stay a reference, since with a copy &row would
        // point at a local that is gone after each turn. If a code stood in the table twice,
        // emplace would keep the first row, and the second would be reachable only through
        // diagnostic_codes().
        for (const DiagnosticCode& row : CODES) map->emplace(row.code, &row);
        return map;
    }();
    const auto it = index->find(code);
    // An unknown code is an ordinary outcome here and is answered with null; find() adds no entry
    // to the index, as operator[] would.
    return it == index->end() ? nullptr : it->second;
}

}  // namespace orva
