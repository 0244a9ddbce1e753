<?php
// ORVA HMI ingest endpoint: takes ORVA_HMI_DATA / ORVA_HMI_TEST deliveries (JSON, POST).
/*ORVA_SETTINGS*/
$cfg = orva_settings();
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    orva_json(405, ['ok' => false, 'error' => 'POST required']);
}
if ((int)($_SERVER['CONTENT_LENGTH'] ?? 0) > 10485760) {
    orva_json(413, ['ok' => false, 'error' => 'payload too large']);
}
$headers = [];
$raw_headers = function_exists('getallheaders') ? getallheaders() : false;
if (is_array($raw_headers)) {
    foreach ($raw_headers as $k => $v) { $headers[strtolower($k)] = $v; }
} else {
    foreach ($_SERVER as $k => $v) {
        if (strpos($k, 'HTTP_') === 0) { $headers[strtolower(str_replace('_', '-', substr($k, 5)))] = $v; }
    }
}
if (!isset($headers['authorization'])) {
    if (isset($_SERVER['HTTP_AUTHORIZATION'])) { $headers['authorization'] = $_SERVER['HTTP_AUTHORIZATION']; }
    elseif (isset($_SERVER['REDIRECT_HTTP_AUTHORIZATION'])) { $headers['authorization'] = $_SERVER['REDIRECT_HTTP_AUTHORIZATION']; }
}
$api_header = strtolower(trim((string)($cfg['api_header'] ?? '')));
if ($api_header === '') { $api_header = 'x-api-key'; }
$api_key = (string)($cfg['api_key'] ?? '');
if ($api_key !== '' && !hash_equals($api_key, (string)($headers[$api_header] ?? ''))) {
    orva_json(401, ['ok' => false, 'error' => 'invalid API key']);
}
$bearer = (string)($cfg['bearer_token'] ?? '');
if ($bearer !== '' && !hash_equals('Bearer ' . $bearer, (string)($headers['authorization'] ?? ''))) {
    orva_json(401, ['ok' => false, 'error' => 'invalid bearer token']);
}
$raw = (string)file_get_contents('php://input');
$shape = json_decode($raw);
if (!is_object($shape)) {
    orva_json(400, ['ok' => false, 'error' => 'invalid JSON']);
}
if (!isset($shape->rows) || !is_array($shape->rows)) {
    orva_json(400, ['ok' => false, 'error' => 'rows must be an array']);
}
foreach ($shape->rows as $row) {
    if (!is_object($row)) {
        orva_json(400, ['ok' => false, 'error' => 'each row must be an object']);
    }
}
$doc = json_decode($raw, true);
$allowed = isset($cfg['allowed_tags']) && is_array($cfg['allowed_tags']) ? $cfg['allowed_tags'] : [];
$accepted = [];
foreach ($doc['rows'] as $row) {
    if (count($allowed) > 0 && !in_array(orva_row_tag($row), $allowed, true)) { continue; }
    $accepted[] = $row;
}
$received = count($doc['rows']);
$event = [
    'received_at' => orva_now_iso(),
    'project' => isset($doc['project']) ? (string)$doc['project'] : '',
    'source' => isset($doc['source']) && (string)$doc['source'] !== '' ? (string)$doc['source'] : (string)($cfg['source'] ?? ''),
    'reason' => isset($doc['reason']) ? (string)$doc['reason'] : '',
    'rows' => $accepted,
];
$flags = JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES;
if (orva_is_mysql($cfg)) {
    $table = (string)($cfg['mysql_table'] ?? 'orva_hmi_data');
    if ($table === '') { $table = 'orva_hmi_data'; }
    if (!preg_match('/^[A-Za-z0-9_]+$/', $table)) {
        orva_json(500, ['ok' => false, 'error' => 'invalid MySQL table']);
    }
    $pdo = null;
    try {
        $pdo = orva_pdo($cfg);
        $pdo->beginTransaction();
        $stmt = $pdo->prepare('INSERT INTO `' . $table . '` (row_uid, received_at, project, source, reason, tag_name, value_text, quality, row_json)'
            . ' VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE row_uid=row_uid');
        $now = gmdate('Y-m-d H:i:s');
        $inserted = 0;
        foreach ($accepted as $row) {
            $json = json_encode($row, $flags);
            $uid = isset($row['row_uid']) && (string)$row['row_uid'] !== '' ? (string)$row['row_uid'] : hash('sha256', $json);
            $value = orva_row_field($row, 'value', 'Value');
            if (is_array($value)) { $value = json_encode($value, $flags); }
            elseif ($value !== null) { $value = (string)$value; }
            $quality = orva_row_field($row, 'quality', 'Quality');
            $stmt->execute([$uid, $now, $event['project'], $event['source'], $event['reason'], orva_row_tag($row), $value,
                $quality === null ? '' : (string)$quality, $json]);
            if ($stmt->rowCount() === 1) { $inserted++; }
        }
        $pdo->commit();
        orva_json(200, ['ok' => true, 'storage' => 'MYSQL', 'rows_received' => $received, 'rows_inserted' => $inserted]);
    } catch (Throwable $e) {
        if ($pdo !== null && $pdo->inTransaction()) { $pdo->rollBack(); }
        orva_json(500, ['ok' => false, 'error' => 'MySQL write failed', 'detail' => $e->getMessage(),
            'rows_received' => $received, 'rows_inserted' => 0]);
    }
}
$line = json_encode($event, $flags) . PHP_EOL;
$ok = false;
$fh = @fopen(__DIR__ . '/events.jsonl', 'ab');
if ($fh !== false) {
    if (flock($fh, LOCK_EX)) {
        $written = fwrite($fh, $line);
        fflush($fh);
        $ok = ($written === strlen($line));
        flock($fh, LOCK_UN);
    }
    fclose($fh);
}
if (!$ok) {
    orva_json(500, ['ok' => false, 'error' => 'receiver storage write failed', 'rows_received' => 0, 'rows_inserted' => 0]);
}
orva_json(200, ['ok' => true, 'rows_received' => $received, 'rows_inserted' => count($accepted)]);
