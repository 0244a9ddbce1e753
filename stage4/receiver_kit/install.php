<?php
// ORVA HMI one-time installer of MySQL storage.
/*ORVA_SETTINGS*/
$install_token = '{{INSTALL_TOKEN}}';
$lock = __DIR__ . '/install.lock';
$local = __DIR__ . '/receiver.local.php';
header('Content-Type: text/html; charset=utf-8');
function orva_page($message, $ok, $done) {
    echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Instalar ORVA HTTP Receiver</title></head><body>';
    echo '<h1>ORVA HMI · Instalador MySQL</h1>';
    if ($message !== '') { echo '<p style="color:' . ($ok ? '#070' : '#b00') . '">' . orva_h($message) . '</p>'; }
    if ($done) {
        echo '<p><a href="health.php">Comprobar health</a> · <a href="viewer.php">Abrir visor</a></p>';
    } else {
        echo '<form method="post">'
            . '<label>Token de instalación <input name="setup_token"></label><br>'
            . '<label>Host MySQL <input name="host" value="localhost"></label><br>'
            . '<label>Puerto <input name="port" value="3306"></label><br>'
            . '<label>Base de datos <input name="database"></label><br>'
            . '<label>Usuario <input name="user"></label><br>'
            . '<label>Contraseña <input type="password" name="password"></label><br>'
            . '<label>Tabla <input name="table" value="orva_hmi_data"></label><br>'
            . '<button type="submit">Probar conexión, crear tabla e instalar</button></form>';
    }
    echo '</body></html>';
    exit;
}
function orva_lit($v) {
    return "'" . str_replace(["\\", "'"], ["\\\\", "\\'"], (string)$v) . "'";
}
if (is_file($lock) || is_file($local)) {
    http_response_code(410);
    echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Instalar ORVA HTTP Receiver</title></head><body>'
        . '<h1>Instalador bloqueado</h1><p>El receptor ya fue instalado. Elimine receiver.local.php e install.lock manualmente para una reconfiguración autorizada.</p></body></html>';
    exit;
}
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') { orva_page('', false, false); }
if (!hash_equals($install_token, (string)($_POST['setup_token'] ?? ''))) { orva_page('Token de instalación incorrecto.', false, false); }
if (!class_exists('PDO') || !in_array('mysql', PDO::getAvailableDrivers(), true)) {
    orva_page('El hosting no tiene habilitada la extensión pdo_mysql.', false, false);
}
$host = trim((string)($_POST['host'] ?? ''));
$port_text = trim((string)($_POST['port'] ?? ''));
$port = $port_text === '' ? 3306 : (ctype_digit($port_text) ? (int)$port_text : 0);
$database = trim((string)($_POST['database'] ?? ''));
$user = trim((string)($_POST['user'] ?? ''));
$password = (string)($_POST['password'] ?? '');
$table = trim((string)($_POST['table'] ?? ''));
if ($table === '') { $table = 'orva_hmi_data'; }
if ($host === '' || $database === '' || $user === '' || $port < 1 || $port > 65535) {
    orva_page('Complete host, puerto, base de datos y usuario.', false, false);
}
if (!preg_match('/^[A-Za-z0-9_]+$/', $table)) { orva_page('La tabla sólo admite letras, números y guion bajo.', false, false); }
try {
    $settings = ['storage_mode' => 'MYSQL', 'mysql_host' => $host, 'mysql_port' => $port, 'mysql_database' => $database,
        'mysql_user' => $user, 'mysql_password' => $password, 'mysql_table' => $table];
    orva_pdo($settings)->exec(orva_table_sql($table));
    $php = "<?php\nreturn [\n";
    foreach ($settings as $k => $v) { $php .= '    ' . orva_lit($k) . ' => ' . (is_int($v) ? (string)$v : orva_lit($v)) . ",\n"; }
    $php .= "];\n";
    $tmp = $local . '.' . bin2hex(random_bytes(6)) . '.tmp';
    $written = @file_put_contents($tmp, $php);
    if ($written !== strlen($php) || !@chmod($tmp, 0600) || !@rename($tmp, $local)) {
        @unlink($tmp);
        throw new Exception('No se pudo guardar receiver.local.php');
    }
    @chmod($local, 0600);
    $stamp = gmdate('Y-m-d\TH:i:s') . "+00:00\n";
    if (@file_put_contents($lock, $stamp) !== strlen($stamp)) {
        @unlink($local);
        throw new Exception('No se pudo bloquear el instalador');
    }
    @chmod($lock, 0600);
    orva_page('Instalación completa: conexión verificada, tabla creada e instalador bloqueado.', true, true);
} catch (Throwable $e) {
    orva_page('Instalación fallida: ' . $e->getMessage(), false, false);
}
