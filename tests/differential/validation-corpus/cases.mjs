// Documents for the validation differential suite. Every document parses;
// each list names the schema it is validated against. Cases are grouped by
// the rule they mostly exercise, valid documents first in each group.

const clockInArgs = `
    T_TransactionM_StaffID: $staff
    T_TransactionM_CompanyID: $company
    T_TransactionCurrentLatitude: $lat
    T_TransactionCurrentLongitude: $long
    T_TransactionCurrentDistance: $distance
    T_TransactionSelfiePhoto: $photo
    token: $token
    isSelfie: $selfie`;

const clockInVars = `$staff: String!, $company: String!, $lat: String!,
  $long: String!, $distance: String!, $photo: String, $token: String!,
  $selfie: String!`;

export const attendance = [
  // Valid documents.
  '{ searchStaffByEmail(email: "a@b.c") { staff_id name email } }',
  'query Q($id: ID!) { staffGetByStaffId(staff_id: $id) { nip phone_number } }',
  '{ staffListBySearch { name } }',
  '{ staffListBySearch(search: "x", page: 1, maxPerPage: 10) { name company_name } }',
  `query ($s: String = "a", $p: Int = 2) { staffListBySearch(search: $s, page: $p) { name } }`,
  `mutation ClockIn(${clockInVars}) { mutationClockInAttendance(${clockInArgs}) { status message } }`,
  `mutation ClockOut(${clockInVars}) { mutationClockOutAttendance(${clockInArgs}) { status message } }`,
  `mutation { mutationClockInAttendance(T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "2",
      T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
      T_TransactionCurrentDistance: "10", token: "t", isSelfie: "FALSE") { status } }`,
  'mutation { loginAttendance(email: "a", id_google_sign_in: "g") { token expired } }',
  `{ queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: "1", CurrentLongitude: "2") {
      status message selfie max_distance current_distance unit } }`,
  '{ __typename }',
  '{ __schema { queryType { name } mutationType { name } subscriptionType { name } } }',
  '{ __type(name: "TokenResponse") { name fields { name type { name kind ofType { name } } } } }',
  'query A { __typename } query B { __typename }',
  'query A { ...F } fragment F on Query { __typename }',
  '{ searchStaffByEmail(email: "x") { ...S } } fragment S on Staff { name ... on Staff { email } }',
  '{ searchStaffByEmail(email: "x") { ... { name } ... @include(if: true) { email } } }',
  '{ searchStaffByEmail(email: "x") { name @skip(if: false) email @include(if: true) } }',
  'query ($b: Boolean!) { searchStaffByEmail(email: "x") { name @skip(if: $b) } }',
  'query ($b: Boolean = true) { searchStaffByEmail(email: "x") { ...S @defer(if: $b, label: "l") } } fragment S on Staff { name }',
  '{ a: searchStaffByEmail(email: "x") { name } b: searchStaffByEmail(email: "y") { name } }',
  '{ searchStaffByEmail(email: "x") { name } searchStaffByEmail(email: "x") { email } }',
  '{ searchStaffByEmail(email: """block""") { name } }',
  '{ staffGetByStaffId(staff_id: 12) { name } }',
  '{ staffGetByStaffId(staff_id: "12") { name } }',
  '{ staffListBySearch(page: -2147483648, maxPerPage: 2147483647) { name } }',
  '{ __type(name: "Staff") { fields(includeDeprecated: true) { name args { name defaultValue } } } }',
  '# only a comment before\n{ __typename }',
  '{ __schema { types { name } directives { name locations args { name } } } }',

  // ExecutableDefinitions.
  'type Foo { x: Int } { __typename }',
  'schema { query: Query } extend schema @deprecated',
  'scalar Date directive @d on FIELD enum E { A } input I { a: Int } union U = Staff interface N { id: ID }',
  'extend type Staff { extra: String } query { __typename }',
  'type Foo @unknown { x: Bar @deprecated(reason: 1) } { __typename }',
  '"described" type Foo { "field" x(a: Int = "s"): Strin } query Q { __typename }',
  'directive @mine(a: Int!) on FIELD { __typename @mine }',
  'directive @mine(a: Int!) on QUERY { __typename @mine(b: 1) }',
  'directive @rep repeatable on FIELD { __typename @rep @rep @skip(if: true) @skip(if: false) }',
  'input In { f: Int @deprecated @deprecated } enum En { A @deprecated B } { __typename }',
  '{ __typename } type T @deprecated extend type T @deprecated',
  'type T { f(a: In @deprecated): Int } input In { x: Int } extend input In { y: Int @deprecated }',

  // UniqueOperationNames and LoneAnonymousOperation.
  'query A { __typename } query A { __typename }',
  'query A { __typename } mutation A { __typename }',
  'query A { __typename } query A { __typename } query A { __typename }',
  '{ __typename } { __typename }',
  '{ __typename } query A { __typename }',
  'query A { __typename } fragment A on Query { __typename } query B { ...A }',

  // Subscriptions (the schema has no subscription root).
  'subscription { __typename }',
  'subscription S { a: __typename b: __typename }',
  'query A { __typename } subscription B { x }',

  // KnownTypeNames.
  'query ($a: Strin) { __typename }',
  'query ($a: [Intt!]!) { __typename }',
  'fragment F on Stafff { name } { ...F }',
  '{ searchStaffByEmail(email: "x") { ... on Staf { name } } }',
  'query ($a: staff, $b: TransAbsensiResponce) { __typename }',
  'query ($a: __Typ) { __typename }',

  // FragmentsOnCompositeTypes and VariablesAreInputTypes.
  'fragment F on String { length } { ...F }',
  '{ searchStaffByEmail(email: "x") { ... on Boolean { x } } }',
  'query ($s: Staff, $t: [TokenResponse!]) { __typename }',
  'query ($s: Staff!) { searchStaffByEmail(email: $s) { name } }',
  'query ($q: Query) { __typename }',

  // ScalarLeafs.
  '{ searchStaffByEmail(email: "x") }',
  '{ staffListBySearch }',
  '{ searchStaffByEmail(email: "x") { name { first } } }',
  '{ __typename { x } }',
  '{ __schema }',
  '{ __type(name: "Staff") { fields } }',

  // FieldsOnCorrectType.
  '{ searchStaffByEmaill(email: "x") { name } }',
  '{ searchStaffByEmail(email: "x") { nam emial } }',
  '{ searchStaffByEmail(email: "x") { zzzz } }',
  '{ staffGetByStaffID(staff_id: "1") { name } }',
  'mutation { mutationClockInAttendanc { status } }',
  'mutation { searchStaffByEmail(email: "x") { name } }',
  '{ loginAttendance(email: "x", id_google_sign_in: "y") { name } }',
  '{ __type(name: "Staff") { nam } }',
  '{ queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: "1", CurrentLongitude: "2") { statu mesage } }',
  'fragment F on TokenResponse { tokne } { ...F }',
  '{ searchStaffByEmail(email: "x") { is_Active is_login ID } }',

  // Fragment names: unique, known, used, possible, acyclic.
  'fragment F on Query { __typename } fragment F on Query { __typename } { ...F }',
  '{ ...Missing }',
  '{ ...F ...G } fragment F on Query { __typename }',
  'fragment Unused on Query { __typename } { __typename }',
  'fragment A on Query { ...B } fragment B on Query { __typename } { __typename }',
  'fragment A on Query { ...B } fragment B on Query { ...A } { ...A }',
  'fragment A on Query { ...A } { ...A }',
  'fragment A on Query { ...B } fragment B on Query { ...C } fragment C on Query { ...A ...B } { ...A }',
  'fragment A on Query { searchStaffByEmail(email: "x") { ...S } } fragment S on Staff { ...S } { ...A }',
  '{ searchStaffByEmail(email: "x") { ...T } } fragment T on TokenResponse { token }',
  '{ searchStaffByEmail(email: "x") { ... on TokenResponse { token } } }',
  'fragment Q on Query { __typename } { searchStaffByEmail(email: "x") { ...Q } }',
  'mutation { ...Q } fragment Q on Query { __typename }',
  '{ searchStaffByEmail(email: "x") { ... on Query { __typename } } }',

  // Variables: unique, defined, used, allowed positions.
  'query ($a: String, $a: String, $b: Int, $b: Int, $a: Int) { __typename }',
  '{ searchStaffByEmail(email: $email) { name } }',
  'query Q { searchStaffByEmail(email: $email) { name } staffGetByStaffId(staff_id: $email) { name } }',
  'query Q($unused: String, $other: Int) { __typename }',
  'query ($unused: String) { __typename }',
  'query A($x: String!) { ...F } query B { ...F } fragment F on Query { searchStaffByEmail(email: $x) { name } }',
  'query A($x: String!, $y: Int) { ...F } fragment F on Query { searchStaffByEmail(email: $x) { name } }',
  'query ($e: String) { searchStaffByEmail(email: $e) { name } }',
  'query ($e: String = "d") { searchStaffByEmail(email: $e) { name } }',
  'query ($e: String = null) { searchStaffByEmail(email: $e) { name } }',
  'query ($p: String) { staffListBySearch(page: $p) { name } }',
  'query ($p: [Int]) { staffListBySearch(page: $p) { name } }',
  'query ($id: String!) { staffGetByStaffId(staff_id: $id) { name } }',
  'query ($id: ID!) { searchStaffByEmail(email: $id) { name } }',
  'query ($b: Boolean) { __typename @include(if: $b) }',
  'query ($b: Boolean) { searchStaffByEmail(email: "x") { ...S @defer(if: $b) } } fragment S on Staff { name }',
  'query ($b: String) { searchStaffByEmail(email: "x") { ...S @defer(if: $b) } } fragment S on Staff { name }',
  'query ($x: Staff) { searchStaffByEmail(email: $x) { name } }',
  'query ($v: Int = "one") { staffListBySearch(page: $v) { name } }',
  'query ($v: String! = null) { searchStaffByEmail(email: $v) { name } }',
  'query ($v: [String] = [1, "a", null]) { __typename }',

  // Directives: known, allowed location, unique.
  '{ __typename @unknown }',
  'query @skip(if: true) { __typename }',
  'query ($v: Int @include(if: true)) { staffListBySearch(page: $v) { name } }',
  'fragment F on Query @skip(if: true) { __typename } { ...F }',
  '{ __typename @deprecated }',
  '{ __typename @defer }',
  '{ ... @defer { __typename } }',
  '{ __typename @specifiedBy(url: "x") }',
  'mutation @include(if: true) { __typename }',
  'subscription @deprecated { __typename }',
  '{ __typename @skip(if: true) @skip(if: false) @include(if: true) @skip(if: true) }',
  '{ ... @defer @defer { __typename } }',

  // Arguments: known, unique, required.
  '{ searchStaffByEmail(email: "x", emial: "y") { name } }',
  '{ searchStaffByEmail(mail: "x") { name } }',
  '{ staffListBySearch(pages: 1, maxperpage: 2, serch: "s") { name } }',
  '{ __typename(x: 1) }',
  '{ __typename @skip(iff: true) }',
  '{ __typename @include(if: true, unless: false) }',
  '{ searchStaffByEmail(email: "x", email: "y") { name } }',
  '{ staffListBySearch(page: 1, page: 2, page: 3) { name } }',
  '{ __typename @skip(if: true, if: false) }',
  '{ searchStaffByEmail { name } }',
  'mutation { loginAttendance { name } }',
  'mutation { mutationClockInAttendance(token: "t") { status } }',
  '{ __typename @skip }',
  '{ __typename @include @skip }',
  '{ __type { name } }',
  '{ queryCheckDistance(M_StaffID: "1") { status } }',

  // ValuesOfCorrectType.
  '{ searchStaffByEmail(email: 1) { name } }',
  '{ searchStaffByEmail(email: 1.5) { name } }',
  '{ searchStaffByEmail(email: true) { name } }',
  '{ searchStaffByEmail(email: ENUM) { name } }',
  '{ searchStaffByEmail(email: null) { name } }',
  '{ searchStaffByEmail(email: ["a"]) { name } }',
  '{ searchStaffByEmail(email: {a: 1}) { name } }',
  '{ staffListBySearch(page: "abc") { name } }',
  '{ staffListBySearch(page: 3000000000) { name } }',
  '{ staffListBySearch(page: -2147483649) { name } }',
  '{ staffListBySearch(page: 1.0) { name } }',
  '{ staffListBySearch(page: 1e3) { name } }',
  '{ staffListBySearch(page: null, search: null) { name } }',
  '{ staffListBySearch(page: [1, 2]) { name } }',
  '{ staffListBySearch(page: [[1], "x"]) { name } }',
  '{ staffGetByStaffId(staff_id: 1.5) { name } }',
  '{ staffGetByStaffId(staff_id: true) { name } }',
  '{ staffGetByStaffId(staff_id: null) { name } }',
  '{ __typename @skip(if: "true") }',
  '{ __typename @skip(if: 1) }',
  '{ __typename @skip(if: null) }',
  '{ __typename @skip(if: TRUE) }',
  '{ searchStaffByEmail(email: "tab\\there \\u00e9 \\"q\\" back\\\\slash") { x } }',
  '{ staffListBySearch(page: """multi\n  line""") { name } }',
  '{ staffListBySearch(page: """  lead""") { name } }',
  '{ staffListBySearch(page: """ends with quote" """) { name } }',
  '{ staffListBySearch(page: {a: [1, {b: null}], c: "d"}) { name } }',
  '{ staffListBySearch(page: {a: 1, a: 2}) { name } }',
  '{ staffListBySearch(page: []) { name } }',
  '{ staffListBySearch(page: $undefined) { name } }',
  '{ __type(name: 1) { name } }',
  '{ __type(name: "x") { fields(includeDeprecated: "yes") { name } } }',
  'query ($d: Boolean = "no") { __typename @skip(if: $d) }',

  // OverlappingFieldsCanBeMerged.
  '{ searchStaffByEmail(email: "x") { name: email name } }',
  '{ searchStaffByEmail(email: "x") { name } searchStaffByEmail(email: "y") { name } }',
  '{ x: searchStaffByEmail(email: "x") { name } x: staffGetByStaffId(staff_id: "1") { name } }',
  '{ s: staffListBySearch { name } s: searchStaffByEmail(email: "x") { name } }',
  '{ searchStaffByEmail(email: "x") { a: name a: email a: nip } }',
  '{ searchStaffByEmail(email: "x") { name } searchStaffByEmail { name } }',
  '{ staffListBySearch(page: 1, search: "a") { name } staffListBySearch(search: "a", page: 1) { name } }',
  '{ staffListBySearch(page: 1) { name } staffListBySearch(page: $v) { name } }',
  '{ staffListBySearch(page: 1) { name } staffListBySearch(page: 1.0) { name } }',
  'query ($v: Int) { a: staffListBySearch(page: $v) { name } a: staffListBySearch(page: $v) { name } }',
  '{ s: searchStaffByEmail(email: "x") { n: name } s: searchStaffByEmail(email: "x") { n: email } }',
  '{ s: searchStaffByEmail(email: "x") { n: name m: nip } s: searchStaffByEmail(email: "x") { n: email m: phone_number } }',
  '{ s: searchStaffByEmail(email: "x") { i: staff_id } s: searchStaffByEmail(email: "x") { i: name } }',
  '{ ...A ...B } fragment A on Query { x: __typename } fragment B on Query { x: searchStaffByEmail(email: "x") { name } }',
  '{ x: __typename ...A } fragment A on Query { x: staffListBySearch { name } }',
  '{ searchStaffByEmail(email: "x") { ...A ...B } } fragment A on Staff { n: name } fragment B on Staff { n: email }',
  '{ searchStaffByEmail(email: "x") { ... on Staff { n: name } n: email } }',
  '{ searchStaffByEmail(email: "x") { n: name ... { n: nip } } }',
  '{ s: searchStaffByEmail(email: "x") { ...A } s: searchStaffByEmail(email: "x") { ...B } } fragment A on Staff { n: name } fragment B on Staff { n: email }',
  '{ a: __typename a: __schema { __typename } }',
  '{ __typename __typename: searchStaffByEmail(email: "x") { name } }',
  '{ searchStaffByEmail(email: "x") { name @skip(if: true) name @include(if: false) } }',
  '{ ...A ...A } fragment A on Query { x: __typename }',
  '{ ...A } fragment A on Query { ...B x: __typename } fragment B on Query { x: staffListBySearch { name } }',
  '{ s: searchStaffByEmail(email: "x") { a: name b: email } s: searchStaffByEmail(email: "x") { a: email b: name } }',
  '{ s: searchStaffByEmail(email: "x") { name } s: searchStaffByEmail(email: "x") { name } s: searchStaffByEmail(email: "z") { name } }',
  '{ staffListBySearch(search: "a") { n: name } staffListBySearch(search: "a") { n: nip } }',
  '{ ... on Query { a: __typename } ... on Query { a: searchStaffByEmail(email: "x") { name } } }',

  // MaxIntrospectionDepth.
  '{ __schema { types { fields { type { fields { type { fields { name } } } } } } } }',
  '{ __type(name: "Staff") { fields { type { fields { type { name } } } } } }',
  '{ __type(name: "Staff") { fields { type { interfaces { possibleTypes { name } } } } } }',
  '{ __schema { types { ...T } } } fragment T on __Type { fields { type { ...U } } } fragment U on __Type { fields { type { fields { name } } } }',
  '{ __schema { types { ...T } } } fragment T on __Type { inputFields { type { ...T } } }',
  '{ __schema { types { inputFields { type { inputFields { name } } } } } }',
  '{ a: __type(name: "A") { fields { type { fields { type { fields { name } } } } } } b: __type(name: "B") { fields { name } } }',

  // Descriptions on executable definitions do not move their positions.
  '"first" query A { __typename } "second" query A { __typename }',
  'query ("described" $x: Int) { __typename }',
  '"fragment" fragment F on Query { nope } { __typename }',

  // Several rules at once, interleaved by position.
  `query Q($a: Strin, $a: Int, $unused: Boolean) {
     searchStaffByEmail(email: $b, emial: 1) @skip(if: "x") { nam ...Missing ... on Boolean { x } }
     staffListBySearch(page: "p") { name name: email }
   }
   fragment Unused on Staff { ...Unused }
   query Q { __typename }`,
  `{ searchStaffByEmail(email: 1) { nam } staffGetByStaffId { name(x: 1) } queryCheckDistance { status } }`,
];

// Over a hundred errors: the last reported one says validation stopped.
attendance.push(
  `{ ${Array.from({ length: 120 }, (_, i) => `f${i}: unknown${i}`).join(' ')} }`,
  `{ ${Array.from({ length: 100 }, (_, i) => `f${i}: unknown${i}`).join(' ')} }`,
  `{ ${Array.from({ length: 99 }, (_, i) => `f${i}: unknown${i}`).join(' ')} __typename(a: 1) }`,
);

export const rich = [
  // Valid.
  '{ dog { name ... on Pet { name } ... on Node { id } } }',
  '{ pet { ... on Dog { barkVolume } ... on Cat { meowVolume } } }',
  '{ catOrDog { ... on Pet { name } ... on Dog { barks } } }',
  '{ named { ... on Pet { ... on Cat { furColor } } } }',
  'query ($c: ComplexInput) { complicatedArgs { complexArgField(complexArg: $c) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, nested: {requiredField: false}}) } }',
  '{ complicatedArgs { enumArgField(enumArg: BROWN) customArgField(customArg: {any: [1, "x"]}) } }',
  '{ complicatedArgs { stringListArgField(stringListArg: "single") listOfListsArgField(arg: [[1], 2]) } }',
  'query ($l: [[Int!]]) { complicatedArgs { listOfListsArgField(arg: $l) } }',
  'query ($i: Int!) { complicatedArgs { listOfListsArgField(arg: [[$i]]) } }',
  'subscription { newDog { name } }',
  'mutation { setName(name: "x") { name } }',
  '{ dog { isHouseTrained } dog { isHouseTrained(atOtherHomes: true) } }',
  '{ dog @onField { name @repeatableOnField(n: 1) @repeatableOnField(n: 2) } }',
  'query @withRequired(arg: "a") { __typename }',

  // Unknown fields on abstract types: inline fragment suggestions.
  '{ pet { barkVolume } }',
  '{ pet { meowVolume furColor } }',
  '{ named { nickname } }',
  '{ node { name } }',
  '{ catOrDog { name } }',
  '{ catOrDog { barks } }',
  '{ humanOrAlien { iq numEyes } }',
  '{ dogOrHuman { id } }',
  '{ node(id: 1) { nickname } }',

  // Fragment spreads that are not possible.
  '{ dog { ... on Cat { meows } } }',
  '{ dog { ...CatFields } } fragment CatFields on Cat { meows }',
  '{ catOrDog { ... on Human { iq } } }',
  '{ humanOrAlien { ... on Pet { name } } }',
  '{ pet { ... on HumanOrAlien { __typename } } }',
  '{ catOrDog { ... on DogOrHuman { __typename } } }',
  '{ humanOrAlien { ... on CatOrDog { __typename } } }',
  '{ named { ... on HumanOrAlien { __typename } } }',
  '{ human { ... on Alien { numEyes } } }',
  '{ dog { ...P } } fragment P on Pet { ...H } fragment H on Human { iq }',
  '{ dog { ... on ComplexInput { x } } }',
  '{ dog { ...F } } fragment F on ComplexInput { x }',

  // Values against input objects, enums, lists and custom scalars.
  '{ complicatedArgs { complexArgField(complexArg: {}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, unknownField: 1, intfield: 2}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: null, nonNullField: null}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, nested: {intField: "x"}}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, stringListField: [1, "a", 2.5]}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, enumField: "BROWN"}) } }',
  '{ complicatedArgs { complexArgField(complexArg: "string") } }',
  '{ complicatedArgs { complexArgField(complexArg: [{requiredField: true}]) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, requiredField: false}) } }',
  '{ complicatedArgs { enumArgField(enumArg: BROWNN) } }',
  '{ complicatedArgs { enumArgField(enumArg: "BROWN") } }',
  '{ complicatedArgs { enumArgField(enumArg: brown) } }',
  '{ complicatedArgs { enumArgField(enumArg: 1) } }',
  '{ complicatedArgs { enumArgField(enumArg: true) } }',
  '{ complicatedArgs { enumArgField(enumArg: null) } }',
  '{ complicatedArgs { floatArgField(floatArg: "1.5") idArgField(idArg: 1.5) } }',
  '{ complicatedArgs { floatArgField(floatArg: 1) booleanArgField(booleanArg: 0) } }',
  '{ complicatedArgs { stringListNonNullArgField(stringListNonNullArg: ["a", null]) } }',
  '{ complicatedArgs { stringListNonNullArgField(stringListNonNullArg: null) } }',
  '{ complicatedArgs { listOfListsArgField(arg: [[null]]) } }',
  '{ complicatedArgs { listOfListsArgField(arg: [["a"], [1, "b"]]) } }',
  '{ complicatedArgs { nonNullIntArgField(nonNullIntArg: null) } }',
  '{ complicatedArgs { customArgField(customArg: null) } }',
  '{ dog { doesKnowCommand(dogCommand: SITT) } }',

  // Required arguments, including those with defaults.
  '{ complicatedArgs { multipleReqs } }',
  '{ complicatedArgs { multipleReqs(req2: 1) } }',
  '{ complicatedArgs { nonNullFieldWithDefault multipleOpts multipleOptAndReq(req1: 1) } }',
  '{ node { id } }',
  '{ __typename @withRequired }',
  '{ __typename @withRequired(other: 2, unknown: 3) }',

  // Variables in list and input object positions.
  'query ($s: String) { complicatedArgs { stringListNonNullArgField(stringListNonNullArg: [$s]) } }',
  'query ($s: String!) { complicatedArgs { stringListNonNullArgField(stringListNonNullArg: [$s]) } }',
  'query ($s: [String]) { complicatedArgs { stringListNonNullArgField(stringListNonNullArg: $s) } }',
  'query ($b: Boolean) { complicatedArgs { complexArgField(complexArg: {requiredField: $b}) } }',
  'query ($b: Boolean) { complicatedArgs { complexArgField(complexArg: {requiredField: true, nonNullField: $b}) } }',
  'query ($l: [Int]) { complicatedArgs { listOfListsArgField(arg: [$l]) } }',
  'query ($l: [[Int]]) { complicatedArgs { listOfListsArgField(arg: $l) } }',
  'query ($n: Named) { __typename }',
  'query ($e: FurColor = BROWN, $f: FurColor = PURPLE) { complicatedArgs { enumArgField(enumArg: $e) } }',
  'query ($d: Dog) { __typename }',

  // Overlapping fields on abstract and exclusive parents.
  '{ pet { ... on Dog { name: nickname } ... on Cat { name } } }',
  '{ pet { ... on Dog { x: barkVolume } ... on Cat { x: meows } } }',
  '{ pet { ... on Dog { x: barkVolume } ... on Cat { x: meowVolume } } }',
  '{ pet { ... on Dog { x: friends { name } } ... on Cat { x: nickname } } }',
  '{ catOrDog { ... on Dog { x: owner { iq } } ... on Cat { x: nickname } } }',
  '{ pet { name ... on Dog { name(surname: true) } } }',
  '{ dog { name(surname: true) ... on Pet { name(surname: false) } } }',
  '{ dog { doesKnowCommand(dogCommand: SIT) doesKnowCommand(dogCommand: HEEL) } }',
  '{ dog { isHouseTrained(atOtherHomes: true) isHouseTrained } }',
  '{ human { relatives { name } } human { relatives { name: iq } } }',
  '{ human { pets { name } } human { pets: relatives { name } } }',
  '{ human { ...A } human { ...B } } fragment A on Human { pets { ... on Dog { x: barks } } } fragment B on Human { pets { ... on Dog { x: nickname } } }',
  '{ dog { ...A ...B } } fragment A on Dog { owner { x: iq } } fragment B on Dog { owner { x: name } }',
  '{ dog { ...A } dog { ...A } } fragment A on Dog { owner { x: iq } ...B } fragment B on Dog { owner { x: name } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true, intField: 1}) complexArgField(complexArg: {intField: 1, requiredField: true}) } }',
  '{ complicatedArgs { complexArgField(complexArg: {requiredField: true}) complexArgField(complexArg: {requiredField: false}) } }',

  // Subscriptions with a root: one field, no introspection.
  'subscription { newDog { name } newCat { name } }',
  'subscription S { newDog { name } ... on Subscription { newCat { name } } }',
  'subscription S { __typename }',
  'subscription { ...F } fragment F on Subscription { newDog { name } __typename }',
  'subscription { newDog { name } newCat @skip(if: true) { name } }',

  // Directives of the document's own schema.
  '{ dog @repeatableOnField @onField @onField { name } }',
  'fragment F on Dog @withRequired(arg: "x") @withRequired(arg: "y") { name } { dog { ...F @repeatableOnField } }',
  'query ($v: Int @withRequired(arg: "a") @onField) { complicatedArgs { intArgField(intArg: $v) } }',
  '{ dog { ... @withRequired(arg: 1) { name } } }',
];

// Work budgets: a long fragment chain reached from every link exhausts the
// fragment budget; hundreds of same-named fields exhaust the field-merging
// budget. Both end with "Validation aborted.".
{
  const n = 320;
  const operations = Array.from({ length: n }, (_, i) => `query Q${i} { ...F${i} }`);
  const fragments = Array.from({ length: n }, (_, i) =>
    i + 1 < n ? `fragment F${i} on Query { ...F${i + 1} }` : `fragment F${i} on Query { __typename }`,
  );
  attendance.push([...operations, ...fragments].join('\n'));
  attendance.push(`{ ${'__typename '.repeat(710)}}`);
  attendance.push(`{ ${'__typename '.repeat(700)}}`);
}

// Selections nested four hundred deep through two fragment chains that end
// in different fields: the conflict names every level.
{
  const chain = (prefix, leaf) =>
    Array.from({ length: 400 }, (_, i) =>
      i + 1 < 400
        ? `fragment ${prefix}${i} on __Type { ofType { ...${prefix}${i + 1} } }`
        : `fragment ${prefix}${i} on __Type { ${leaf} }`,
    ).join('\n');
  attendance.push(
    `{ __type(name: "x") { ...F0 } __type(name: "x") { ...G0 } }\n${chain('F', 'name')}\n${chain('G', 'name: kind')}`,
  );
}
