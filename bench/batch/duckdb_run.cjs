// Runs one SQL script in DuckDB (npm's @duckdb/node-api, found through
// NODE_PATH) on a given number of threads: node duckdb_run.cjs SCRIPT.sql THREADS
const { readFileSync } = require("node:fs");
const { DuckDBInstance } = require("@duckdb/node-api");

async function main() {
  const [script, threads] = process.argv.slice(2);
  const instance = await DuckDBInstance.create(":memory:", { threads: String(threads) });
  const connection = await instance.connect();
  await connection.run(readFileSync(script, "utf8"));
  connection.closeSync();
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
