#include "compiler/diagnostic_codes.h"

#include <unordered_map>

#include "compiler/diagnostic.h"

namespace orva {
namespace {

constexpr const char* E = SEVERITY_ERROR;
constexpr const char* W = SEVERITY_WARNING;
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
    // 17 release
    {"R704", I, 17, ""},
};

}  // namespace

const std::vector<DiagnosticCode>& diagnostic_codes() { return CODES; }

const DiagnosticCode* find_diagnostic_code(std::string_view code) {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, const DiagnosticCode*>();
        for (const DiagnosticCode& row : CODES) map->emplace(row.code, &row);
        return map;
    }();
    const auto it = index->find(code);
    return it == index->end() ? nullptr : it->second;
}

}  // namespace orva
