-- wrk script for the stress suites: one fixed request, every answer checked.
--   STRESS_METHOD  GET or POST (default POST)
--   STRESS_PATH    the target (default /query)
--   STRESS_BODY    a file whose text is the body (POST)
--   STRESS_EXPECT  a text the answer must hold
-- An answer counts as bad when its status is not 200, it holds "errors" (a
-- GraphQL answer) or lacks STRESS_EXPECT. done() prints one line:
-- "RESULT requests=N bad=N errors=N".
local method = os.getenv("STRESS_METHOD") or "POST"
local path = os.getenv("STRESS_PATH") or "/query"
local expect = os.getenv("STRESS_EXPECT")
local body = nil
local body_file = os.getenv("STRESS_BODY")
if body_file then
  local f = assert(io.open(body_file, "r"))
  body = f:read("*a")
  f:close()
end

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

bad = 0
function init()
  local headers = {}
  if body then headers["Content-Type"] = "application/json" end
  request_text = wrk.format(method, path, headers, body)
end

function request()
  return request_text
end

function response(status, headers, text)
  if status ~= 200 or string.find(text, '"errors"', 1, true) or
     (expect and not string.find(text, expect, 1, true)) then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total_bad = 0
  for _, thread in ipairs(threads) do total_bad = total_bad + thread:get("bad") end
  local e = summary.errors
  io.write(string.format("RESULT requests=%d bad=%d errors=%d duration_us=%d p99_us=%d\n",
    summary.requests, total_bad, e.connect + e.read + e.write + e.status + e.timeout,
    summary.duration, latency:percentile(99)))
end
