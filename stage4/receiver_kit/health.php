<?php
// ORVA HMI receiver health check (JSON, no authentication).
/*ORVA_SETTINGS*/
$cfg = orva_settings();
if (orva_is_mysql($cfg)) {
    try {
        orva_pdo($cfg)->query('SELECT 1');
        orva_json(200, ['ok' => true, 'service' => 'ORVA_HTTP_RECEIVER', 'storage' => 'MYSQL', 'database_ok' => true, 'time' => orva_now_iso()]);
    } catch (Throwable $e) {
        orva_json(503, ['ok' => false, 'service' => 'ORVA_HTTP_RECEIVER', 'storage' => 'MYSQL', 'database_ok' => false,
            'error' => $e->getMessage(), 'time' => orva_now_iso()]);
    }
}
orva_json(200, ['ok' => true, 'service' => 'ORVA_HTTP_RECEIVER', 'storage' => 'JSONL', 'time' => orva_now_iso()]);
