// Seeded random documents over a schema's own names (plus a few unknown
// ones): selections with aliases, arguments, inline fragments and spreads,
// directives, variables and fragments, so that the rules meet each other in
// combinations no hand-written corpus lists. The same seed always gives the
// same documents.

export function randomDocuments(schema, seed, count) {
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state / 0x7fffffff;
  };
  const pick = (items) => items[Math.floor(random() * items.length)];

  const typeMap = schema.getTypeMap();
  const typeNames = Object.keys(typeMap)
    .filter((name) => !name.startsWith('__'))
    .concat(['Nope', 'Strin']);
  const fieldNames = new Set(['__typename', 'zz']);
  const argumentNames = new Set(['x']);
  for (const type of Object.values(typeMap)) {
    if (type.name.startsWith('__') || !type.getFields) continue;
    for (const field of Object.values(type.getFields())) {
      fieldNames.add(field.name);
      for (const arg of field.args ?? []) argumentNames.add(arg.name);
    }
  }
  const fields = [...fieldNames];
  const argumentsByName = [...argumentNames];
  const literals = [
    '1', '-3', '2147483648', '1.5', '"s"', '"""b"""', 'true', 'null', 'SIT', 'BROWN',
    'BRWN', '[1, 2]', '["a", null]', '{requiredField: true}',
    '{requiredField: true, intField: "x"}', '{}', '$v', '$w', '[[1]]', '{a: 1}',
  ];
  const directives = [
    ' @skip(if: true)', ' @include(if: $v)', ' @onField', ' @repeatableOnField',
    ' @defer', ' @withRequired(arg: "x")', ' @unknown', ' @deprecated',
  ];
  const variableTypes = [
    'Boolean', 'Boolean!', 'Int', 'String', '[Int]', 'ComplexInput', 'Dog', 'FurColor', 'ID!',
  ];
  const fragmentNames = ['A', 'B', 'C'];
  const directive = () => (random() < 0.85 ? '' : pick(directives));

  function selectionSet(depth) {
    const parts = [];
    const n = 1 + Math.floor(random() * 4);
    for (let i = 0; i < n; i++) {
      const r = random();
      if (r < 0.6 || depth > 3) {
        const alias = random() < 0.3 ? `${pick(['a', 'b', 'name', 'id'])}: ` : '';
        const args =
          random() < 0.3
            ? `(${Array.from(
                { length: 1 + Math.floor(random() * 2) },
                () => `${pick(argumentsByName)}: ${pick(literals)}`,
              ).join(', ')})`
            : '';
        const sub = random() < 0.5 && depth <= 3 ? ` ${selectionSet(depth + 1)}` : '';
        parts.push(`${alias}${pick(fields)}${args}${directive()}${sub}`);
      } else if (r < 0.8) {
        const condition = random() < 0.8 ? ` on ${pick(typeNames)}` : '';
        parts.push(`...${condition}${directive()} ${selectionSet(depth + 1)}`);
      } else {
        parts.push(`...${pick(fragmentNames)}${directive()}`);
      }
    }
    return `{ ${parts.join(' ')} }`;
  }

  function document() {
    const definitions = [];
    const operations = 1 + Math.floor(random() * 2);
    for (let i = 0; i < operations; i++) {
      const kind = pick(['query', 'query', 'query', 'mutation', 'subscription', '']);
      const name = kind && random() < 0.7 ? ` Q${i}` : '';
      const variables =
        kind && random() < 0.5
          ? `($v: ${pick(variableTypes)}${random() < 0.3 ? ` = ${pick(literals)}` : ''}${
              random() < 0.3 ? ', $w: Int!' : ''
            })`
          : '';
      definitions.push(`${kind ? `${kind}${name}${variables} ` : ''}${selectionSet(0)}`);
    }
    const fragments = Math.floor(random() * 3);
    for (let i = 0; i < fragments; i++) {
      definitions.push(`fragment ${fragmentNames[i]} on ${pick(typeNames)} ${selectionSet(1)}`);
    }
    return definitions.join('\n');
  }

  return Array.from({ length: count }, document);
}
