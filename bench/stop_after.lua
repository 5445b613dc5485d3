-- wrk script: each thread stops after its share of a fixed request count (NORVALE_REQUESTS).
local total = tonumber(os.getenv("NORVALE_REQUESTS") or "100000")
local per_thread
local count = 0
function init(args) per_thread = math.ceil(total / tonumber(os.getenv("NORVALE_THREADS") or "1")) end
function response(status, headers, body)
  count = count + 1
  if count >= per_thread then wrk.thread:stop() end
end
