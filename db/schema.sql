-- Attendance database: staff and company master data, the attendance
-- recordings, and the distance function the distance check relies on.
--
-- Safe to load into a database that already holds these tables: tables are
-- only created when missing and rows are never dropped; the function is
-- replaced. Loads with the mariadb or mysql command-line client:
--   mariadb absensi < db/schema.sql

-- Flags hold 'Y' for yes and count only when exactly 'Y', so they compare
-- byte for byte rather than under the tables' case-blind collation.

CREATE TABLE IF NOT EXISTS m_company (
  M_CompanyID          INT UNSIGNED NOT NULL AUTO_INCREMENT,
  M_CompanyName        VARCHAR(100) NULL,
  -- Office position in decimal degrees as text, handed to distance_v2
  -- exactly as stored. Position and distance are required of an active
  -- company; the columns still take NULL so that a damaged row can be
  -- stored and its failure at the distance check shown.
  M_CompanyLatitude    VARCHAR(32)  NULL,
  M_CompanyLongitude   VARCHAR(32)  NULL,
  -- Permitted distance from the office, in whole metres.
  M_CompanyMaxDistance INT          NULL,
  M_CompanyIsActive    CHAR(1)      CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'Y',
  M_CompanyCreated     DATETIME     NULL,
  M_CompanyLastUpdated DATETIME     NULL,
  PRIMARY KEY (M_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS m_staff (
  M_StaffID             INT UNSIGNED NOT NULL AUTO_INCREMENT,
  -- Staff number, e.g. K001; part of every selfie file name.
  M_StaffNIP            VARCHAR(32)  NULL,
  M_StaffName           VARCHAR(100) NULL,
  M_StaffEmail          VARCHAR(150) NULL,
  M_StaffIDGoogleSignIn VARCHAR(64)  NULL,
  M_StaffM_CompanyID    INT UNSIGNED NULL,
  M_StaffNoHp           VARCHAR(32)  NULL,
  M_StaffIsActive       CHAR(1)      CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'Y',
  M_StaffIsLogin        CHAR(1)      CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL,
  -- The access token stored at login. A clock-in or clock-out finds its
  -- staff member by this value, so it compares byte for byte: a token that
  -- differs only in letter case must not match.
  M_StaffToken          VARCHAR(512) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL,
  M_StaffCreated        DATETIME     NULL,
  M_StaffLastUpdated    DATETIME     NULL,
  PRIMARY KEY (M_StaffID),
  KEY idx_staff_token (M_StaffToken),
  KEY idx_staff_email (M_StaffEmail, M_StaffIDGoogleSignIn),
  KEY idx_staff_company (M_StaffM_CompanyID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_transaction (
  T_TransactionID               BIGINT UNSIGNED  NOT NULL AUTO_INCREMENT,
  -- 1 clock-in, 2 clock-out.
  T_TransactionM_AbsensiTypeID  TINYINT UNSIGNED NOT NULL,
  T_TransactionM_StaffID        INT UNSIGNED     NOT NULL,
  T_TransactionM_CompanyID      INT UNSIGNED     NOT NULL,
  -- The service host's local time of day; the two DATETIME columns below
  -- take the database server's clock.
  T_TransactionClockAbsensi     TIME             NULL,
  T_TransactionDate             DATETIME         NULL,
  -- The phone's position and distance, kept as the texts it sent.
  T_TransactionCurrentLatitude  VARCHAR(64)      NULL,
  T_TransactionCurrentLongitude VARCHAR(64)      NULL,
  T_TransactionCurrentDistance  VARCHAR(64)      NULL,
  -- Empty texts when no photograph was stored.
  T_TransactionFileName         VARCHAR(255)     NULL,
  T_TransactionSelfiePhotoPath  VARCHAR(255)     NULL,
  T_TransactionIsActive         CHAR(1)          CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'Y',
  T_TransactionCreated          DATETIME         NULL,
  PRIMARY KEY (T_TransactionID),
  KEY idx_trans_staff_date (T_TransactionM_StaffID, T_TransactionDate),
  KEY idx_trans_company_date (T_TransactionM_CompanyID, T_TransactionDate)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Great-circle (haversine) distance in metres between two points given as
-- decimal-degree texts, on a sphere of radius 6371000 m: (lat1, lon1) is the
-- phone, (lat2, lon2) the office. LEAST(1, ...) keeps rounding from pushing
-- ASIN outside its domain for antipodal points. A NULL argument gives NULL.
DROP FUNCTION IF EXISTS distance_v2;
DELIMITER //
CREATE FUNCTION distance_v2(lat1 VARCHAR(64), lon1 VARCHAR(64),
                            lat2 VARCHAR(64), lon2 VARCHAR(64))
RETURNS DOUBLE
DETERMINISTIC
NO SQL
RETURN 6371000 * 2 * ASIN(LEAST(1, SQRT(
         POW(SIN(RADIANS(CAST(lat2 AS DOUBLE) - CAST(lat1 AS DOUBLE)) / 2), 2)
       + COS(RADIANS(CAST(lat1 AS DOUBLE))) * COS(RADIANS(CAST(lat2 AS DOUBLE)))
       * POW(SIN(RADIANS(CAST(lon2 AS DOUBLE) - CAST(lon1 AS DOUBLE)) / 2), 2))))//
DELIMITER ;
