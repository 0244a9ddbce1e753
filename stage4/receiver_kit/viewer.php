<?php
// ORVA HMI receiver viewer: the latest 100 deliveries, newest first.
/*ORVA_SETTINGS*/
$cfg = orva_settings();
$viewer_user = 'orva';
$token = (string)($cfg['viewer_token'] ?? '');
if ($token !== '') {
    $user = (string)($_SERVER['PHP_AUTH_USER'] ?? '');
    $pass = (string)($_SERVER['PHP_AUTH_PW'] ?? '');
    if (!hash_equals($viewer_user, $user) || !hash_equals($token, $pass)) {
        http_response_code(401);
        header('WWW-Authenticate: Basic realm="ORVA HMI Viewer", charset="UTF-8"');
        header('Content-Type: text/html; charset=utf-8');
        echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>ORVA HTTP Receiver</title></head><body>'
            . '<h1>Acceso restringido</h1><p>Usuario: <b>' . orva_h($viewer_user) . '</b>. La contraseña es la clave privada del visor (VIEWER_TOKEN.txt).</p></body></html>';
        exit;
    }
}
// The last non-empty lines of a file, read backwards from its end.
function orva_tail_lines($path, $count) {
    $fh = @fopen($path, 'rb');
    if ($fh === false) { return []; }
    fseek($fh, 0, SEEK_END);
    $pos = ftell($fh);
    $buffer = '';
    $lines = [];
    while ($pos > 0) {
        $n = min(65536, $pos);
        $pos -= $n;
        fseek($fh, $pos);
        $buffer = fread($fh, $n) . $buffer;
        $lines = array_values(array_filter(preg_split('/\r?\n/', $buffer), function ($l) { return trim($l) !== ''; }));
        if (count($lines) > $count) { break; }
    }
    fclose($fh);
    return array_slice($lines, -$count);
}
$events = [];
$error = '';
if (orva_is_mysql($cfg)) {
    $table = (string)($cfg['mysql_table'] ?? 'orva_hmi_data');
    try {
        if (!preg_match('/^[A-Za-z0-9_]+$/', $table)) { throw new Exception('invalid MySQL table'); }
        $rows = orva_pdo($cfg)->query('SELECT received_at, project, source, reason, row_json FROM `' . $table . '` ORDER BY id DESC LIMIT 100')->fetchAll(PDO::FETCH_ASSOC);
        foreach ($rows as $r) {
            $row = json_decode($r['row_json'], true);
            $events[] = ['received_at' => $r['received_at'], 'project' => $r['project'], 'source' => $r['source'],
                'reason' => $r['reason'], 'rows' => [is_array($row) ? $row : []]];
        }
    } catch (Throwable $e) {
        $error = 'MySQL: ' . $e->getMessage();
    }
} else {
    foreach (array_reverse(orva_tail_lines(__DIR__ . '/events.jsonl', 100)) as $line) {
        $ev = json_decode($line, true);
        if (is_array($ev) && !array_is_list($ev)) { $events[] = $ev; }
    }
}
function orva_cell($v) {
    if (is_array($v)) { return orva_h(json_encode($v, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES)); }
    if (is_bool($v)) { return $v ? 'true' : 'false'; }
    return orva_h($v);
}
header('Content-Type: text/html; charset=utf-8');
?><!DOCTYPE html>
<html><head><meta charset="utf-8"><meta http-equiv="refresh" content="2"><title>ORVA HTTP Receiver</title>
<style>body{font-family:sans-serif}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px}</style></head>
<body><h1>ORVA HMI · Receptor HTTP</h1><p>● En línea · actualización cada 2 segundos</p>
<?php if ($error !== '') { echo '<p style="color:#b00">' . orva_h($error) . '</p>'; } ?>
<table><tr><th>Recepción UTC</th><th>Proyecto</th><th>Fuente</th><th>Motivo</th><th>TAG</th><th>Valor</th><th>Calidad</th></tr>
<?php
foreach ($events as $ev) {
    $rows = isset($ev['rows']) && is_array($ev['rows']) ? $ev['rows'] : [];
    foreach ($rows as $row) {
        if (!is_array($row)) { continue; }
        echo '<tr><td>' . orva_cell($ev['received_at'] ?? '') . '</td><td>' . orva_cell($ev['project'] ?? '') . '</td><td>'
            . orva_cell($ev['source'] ?? '') . '</td><td>' . orva_cell($ev['reason'] ?? '') . '</td><td>' . orva_cell(orva_row_tag($row))
            . '</td><td>' . orva_cell(orva_row_field($row, 'value', 'Value')) . '</td><td>' . orva_cell(orva_row_field($row, 'quality', 'Quality')) . "</td></tr>\n";
    }
}
?>
</table></body></html>
