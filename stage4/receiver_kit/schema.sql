CREATE TABLE IF NOT EXISTS `orva_hmi_data` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `row_uid` VARCHAR(191) NOT NULL,
  `received_at` DATETIME NOT NULL,
  `project` VARCHAR(191) NOT NULL DEFAULT '',
  `source` VARCHAR(64) NOT NULL DEFAULT '',
  `reason` VARCHAR(64) NOT NULL DEFAULT '',
  `tag_name` VARCHAR(191) NOT NULL DEFAULT '',
  `value_text` TEXT NULL,
  `quality` VARCHAR(32) NOT NULL DEFAULT '',
  `row_json` LONGTEXT NOT NULL,
  `created_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uq_row_uid` (`row_uid`),
  KEY `ix_tag_time` (`tag_name`, `received_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
