-- Demo data for a freshly created attendance database (load after
-- db/schema.sql, into an empty database: the rows carry fixed ids).
--
-- Company 1 is active, its office at the National Monument in Jakarta with a
-- permitted distance of 100 m; company 2 is inactive. Staff 1-3 are active
-- staff of company 1, staff 4 is inactive, staff 5 is active but belongs to
-- the inactive company. Log in with an e-mail address and its Google id.

INSERT INTO m_company
  (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude,
   M_CompanyMaxDistance, M_CompanyIsActive, M_CompanyCreated, M_CompanyLastUpdated)
VALUES
  (1, 'PT Sinar Demo', '-6.175392', '106.827153', 100, 'Y',
   '2024-01-02 08:00:00', NULL),
  (2, 'PT Lama Tutup', '-6.200000', '106.816666', 100, 'N',
   '2023-05-10 09:30:00', '2024-01-15 17:00:00');

INSERT INTO m_staff
  (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffIDGoogleSignIn,
   M_StaffM_CompanyID, M_StaffNoHp, M_StaffIsActive, M_StaffIsLogin,
   M_StaffToken, M_StaffCreated, M_StaffLastUpdated)
VALUES
  (1, 'K001', 'Budi Santoso', 'budi@example.com', '100000000000000000001',
   1, '081234567801', 'Y', 'N', NULL, '2024-01-02 08:10:00', '2024-02-01 10:00:00'),
  (2, 'K002', 'Siti Rahayu', 'siti@example.com', '100000000000000000002',
   1, NULL, 'Y', NULL, NULL, '2024-01-02 08:15:00', NULL),
  (3, 'K003', 'Agus Wijaya', 'agus@example.com', '100000000000000000003',
   1, '081234567803', 'Y', 'N', NULL, NULL, NULL),
  (4, 'K004', 'Dewi Lestari', 'dewi@example.com', '100000000000000000004',
   1, '081234567804', 'N', 'N', NULL, '2023-06-01 09:00:00', '2024-01-31 16:00:00'),
  (5, 'K005', 'Rudi Hartono', 'rudi@example.com', '100000000000000000005',
   2, '081234567805', 'Y', 'N', NULL, '2023-05-10 10:00:00', NULL);
