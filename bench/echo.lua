-- wrk script: every request is the same XML-RPC call of echo, and every
-- answer that is not that call's result is counted as wrong.
--
-- Optional script argument (after "--"): stop each thread after that many
-- answers, for runs that must make a given number of calls.
--
-- done() prints one line "KELVO_RESULT {json}" for the driver.

local payload = "kelvo-bench 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"

wrk.method = "POST"
wrk.path = "/RPC2"
wrk.headers["Content-Type"] = "text/xml"
wrk.body = '<?xml version="1.0"?>' ..
           "<methodCall><methodName>echo</methodName><params><param>" ..
           "<value><string>" .. payload .. "</string></value>" ..
           "</param></params></methodCall>"

-- The payload holds no Lua pattern magic characters but "-".
local escaped = payload:gsub("%-", "%%-")
-- A string result may be sent typed or untyped; nothing else counts.
local typed = "<methodResponse>%s*<params>%s*<param>%s*<value>%s*<string>" ..
              escaped .. "</string>%s*</value>%s*</param>%s*</params>%s*</methodResponse>"
local untyped = "<methodResponse>%s*<params>%s*<param>%s*<value>" ..
                escaped .. "</value>%s*</param>%s*</params>%s*</methodResponse>"

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  wrong = 0
  answered = 0
  first_wrong = ""
  limit = tonumber(args[1]) or 0
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 or not (body:find(typed) or body:find(untyped)) then
    if wrong == 0 then
      first_wrong = tostring(status) .. " " .. body:sub(1, 300)
    end
    wrong = wrong + 1
  end
  if limit > 0 and answered >= limit then
    wrk.thread:stop()
  end
end

local function json_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
end

function done(summary, latency, requests)
  local wrong_total, answered_total, sample = 0, 0, ""
  for _, thread in ipairs(threads) do
    wrong_total = wrong_total + thread:get("wrong")
    answered_total = answered_total + thread:get("answered")
    if sample == "" then
      sample = thread:get("first_wrong")
    end
  end
  local e = summary.errors
  io.write(string.format(
      'KELVO_RESULT {"requests": %d, "answered": %d, "duration_us": %d, "wrong": %d, ' ..
      '"connect_errors": %d, "read_errors": %d, "write_errors": %d, "status_errors": %d, ' ..
      '"timeouts": %d, "p50_us": %d, "p99_us": %d, "first_wrong": %s}\n',
      summary.requests, answered_total, summary.duration, wrong_total,
      e.connect, e.read, e.write, e.status, e.timeout,
      latency:percentile(50), latency:percentile(99), json_string(sample)))
end
