// The probe's page: asks the probe which checks to run, runs them against the bridge and the
// security policy, and hands the findings back through the "report" command.

const bridge = window.__KORVELLE_BRIDGE__;
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push(e.violatedDirective.split(" ")[0]);
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const call = async (command, args) => {
  try {
    return { ok: true, value: await bridge.invoke(command, args) };
  } catch (e) {
    return { ok: false, isError: e instanceof Error, message: e && e.message };
  }
};
const report = (findings) => bridge.invoke("report", JSON.stringify(findings));

async function bridgeChecks() {
  const out = {};
  const args = '{"z":1,"a":[2,"é\\u00e9"],"m":{"y":null,"b":true},"n":1e400}';
  out.echo = (await call("echo", args)).value === args;
  const text = "“Unable” – to run: ‘x’\\n \"quoted\" ✓ 𝄞 <b>&amp;";
  out.error = await call("fail", text);
  out.errorSame = out.error.message === text;
  out.late = await call("late", '"late"');
  out.badError = (await call("bad_utf8", "error")).message;
  out.badValue = (await call("bad_utf8", "value")).value;
  out.badLong = (await call("bad_utf8", "long")).value === "a".repeat(4099) + "\uFFFDé";
  const long = "x".repeat(100003) + "é𝄞\\\"" + "y".repeat(13);
  out.longEcho = (await call("echo", long)).value === long;
  // Answers from a quarter MiB on travel apart from the reply; several at once each reach their
  // own call, one of them answered later from another thread.
  const big = (bytes, c) => c.repeat(bytes - 8) + "é𝄞\\\"";
  const bigs = [big(262143, "p"), big(262144, "q"), big(700001, "r")];
  const handed = JSON.parse(await bridge.invoke("hand_overs", "{}"));
  const bigAnswers = await Promise.all([call("echo", bigs[0]), call("late", bigs[1]), call("echo", bigs[2])]);
  out.bigEcho = bigAnswers.map((a, i) => a.ok && a.value === bigs[i]);
  out.badHuge = (await call("bad_utf8", "huge")).value === "a".repeat(300000) + "\uFFFDé";
  const now = JSON.parse(await bridge.invoke("hand_overs", "{}"));
  out.handedOver = { taken: now.taken - handed.taken, dropped: now.dropped - handed.dropped };
  out.answerHidden = !("__KORVELLE_ANSWER__" in window);
  out.unanswered = await call("drop_reply", "{}");
  out.notString = await call("echo", { a: 1 }).catch(() => "threw");
  out.frozen = Object.isFrozen(bridge);
  try {
    window.__KORVELLE_BRIDGE__ = null;
  } catch (e) {
    out.replaceRefused = e instanceof TypeError;
  }
  out.stillThere = window.__KORVELLE_BRIDGE__ === bridge;

  // Events: delivered to each listener in order, not after unlisten; a throwing listener does not
  // keep the others from their event.
  const got = [];
  const offA = bridge.listen("korvelle-drop", (p) => got.push("a:" + p));
  bridge.listen("korvelle-drop", () => {
    throw new Error("listener failure");
  });
  const offC = bridge.listen("korvelle-drop", (p) => got.push("c:" + p));
  bridge.listen("other", (p) => got.push("other:" + p));
  await call("emit", JSON.stringify({ event: "korvelle-drop", payload: "null" }));
  await sleep(100);
  offA();
  offA();
  await call("emit", JSON.stringify({ event: "korvelle-drop", payload: '{"k":"é"}' }));
  await sleep(100);
  offC();
  out.events = got;

  // Round-trip times.
  let t0 = performance.now();
  for (let i = 0; i < 200; i++) await bridge.invoke("echo", "{}");
  out.trivialMs = (performance.now() - t0) / 200;
  t0 = performance.now();
  for (let i = 0; i < 20; i++) await bridge.invoke("page", "{}");
  out.pageMs = (performance.now() - t0) / 20;
  return out;
}

async function policyChecks() {
  const out = {};
  out.styleApplied = getComputedStyle(document.body).marginTop === "0px";
  const nonce = document.querySelector("style").nonce;
  out.nonceFilled = nonce.length >= 16 && !nonce.includes("KORVELLE");
  out.violationsAtLoad = [...violations];

  const style = document.createElement("style");
  style.textContent = "body{margin-top:7px}";
  document.head.append(style);
  const img = new Image();
  const imgDone = new Promise((r) => { img.onload = () => r("loaded"); img.onerror = () => r("blocked"); });
  img.src = "http://127.0.0.1:9/x.png";
  const dataImg = new Image();
  const dataDone = new Promise((r) => { dataImg.onload = () => r("loaded"); dataImg.onerror = () => r("blocked"); });
  dataImg.src = "data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAA=";
  try {
    out.eval = String(eval("1+1"));
  } catch (e) {
    out.eval = "blocked";
  }
  out.fetch = await fetch("https://127.0.0.1:9/").then(() => "loaded", () => "blocked");
  out.ownFetch = await fetch("./assets/probe-1.js").then((r) => String(r.status), () => "blocked");
  out.missing = await fetch("./assets/other.js").then((r) => String(r.status), () => "refused");
  out.image = await imgDone;
  out.dataImage = await dataDone;
  await sleep(50);
  out.unnoncedStyle = getComputedStyle(document.body).marginTop === "7px" ? "applied" : "blocked";
  out.violations = [...new Set(violations)].sort();

  // A reload serves the page again with a fresh nonce.
  const seen = JSON.parse(sessionStorage.getItem("nonces") || "[]");
  seen.push(nonce);
  sessionStorage.setItem("nonces", JSON.stringify(seen));
  out.nonces = seen;
  return out;
}

// Hostile and malformed calls: each gets an answer within a few seconds, or counts as pending.
const settle = (promise, ms = 4000) =>
  Promise.race([
    Promise.resolve(promise).then(
      (v) => ({ ok: true, value: v }),
      (e) => ({ ok: false, message: e && e.message })),
    sleep(ms).then(() => "pending"),
  ]);

async function hostileChecks() {
  const out = {};
  const raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelle;
  const posted = (message) => {
    if (!raw) return { unreachable: true };
    try {
      return settle(raw.postMessage(message));
    } catch (e) {
      return { threw: String(e && e.name) };
    }
  };
  // Text after a NUL travels with its length.
  out.nulName = await call("bytes\u0000x", "{}");
  out.nulArgs = await call("bytes", '{"a":1}\u0000garbage');
  // Messages that are not the bridge's own.
  let deep = [];
  for (let i = 0; i < 100000; i++) deep = [deep];
  out.malformed = {
    deep: await posted(deep),
    fn: await posted(() => 1),
    fnInside: await posted([() => 1, "{}"]),
    number: await posted(42),
    short: await posted(["echo"]),
    notText: await posted(["echo", 1]),
    shape: await posted(["echo", "{}"]),
  };
  // Calls handed to the bridge's relay in other shapes than the bridge's own.
  const relayed = (detail, id) =>
    settle(new Promise((resolve, reject) => {
      window.addEventListener("korvelle-value-" + id, (e) => resolve(e.detail), { once: true });
      window.addEventListener("korvelle-error-" + id, (e) => reject(new Error(e.detail)), { once: true });
      window.dispatchEvent(new CustomEvent("korvelle-call", { detail }));
    }));
  out.relayed = {
    short: await relayed(JSON.stringify(["r1", "echo"]), "r1"),
    notText: await relayed(JSON.stringify(["r2", "echo", 1]), "r2"),
    extra: await relayed(JSON.stringify(["r3", "echo", "{}", "x"]), "r3"),
    nested: await relayed(JSON.stringify(["r4", "echo", [[[[]]]]]), "r4"),
  };
  // Frames inside the page reach the handler only through what WebKit gives every frame.
  const frameCall = (setup) =>
    new Promise((resolve) => {
      const frame = document.createElement("iframe");
      const onMessage = (e) => {
        if (e.source === frame.contentWindow) {
          window.removeEventListener("message", onMessage);
          resolve(e.data);
        }
      };
      window.addEventListener("message", onMessage);
      setup(frame);
      document.body.appendChild(frame);
      setTimeout(() => resolve("no frame"), 5000);
    });
  const script = `<script>
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelle;
    const send = (v) => parent.postMessage(v, "*");
    if (!h) send("no handler");
    else Promise.race([h.postMessage(["echo", "{}"]), new Promise((r) => setTimeout(() => r("pending"), 3000))])
      .then((v) => send("answered " + v), (e) => send("refused " + e.message));
  <\/script>`;
  out.sandboxed = await frameCall((f) => {
    f.setAttribute("sandbox", "allow-scripts");
    f.srcdoc = script;
  });
  out.srcdoc = await frameCall((f) => { f.srcdoc = script; });
  // An about:blank frame of the page's own origin, driven from the page.
  out.blank = await new Promise((resolve) => {
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const h = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.korvelle;
    if (!h) return resolve("no handler");
    settle(h.postMessage(["echo", "{}"]), 3000).then((r) =>
      resolve(r === "pending" ? r : r.ok ? "answered " + r.value : "refused " + r.message));
  });
  out.stillWorks = await call("echo", "{}");
  out.keeperHidden = !(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelle_keep);
  return out;
}

// Long answers still on their way when the page is loaded again belong to the page that asked.
async function reloadChecks() {
  if (location.hash !== "#again") {
    sessionStorage.setItem("handOvers", await bridge.invoke("hand_overs", "{}"));
    for (let i = 0; i < 6; i++) bridge.invoke("held", "{}");
    location.hash = "again";
    location.reload();
    return null;
  }
  const before = JSON.parse(sessionStorage.getItem("handOvers"));
  await bridge.invoke("answer_held", "{}");
  await sleep(1500);
  const stale = JSON.parse(await bridge.invoke("hand_overs", "{}"));
  const out = { stale: { taken: stale.taken - before.taken, dropped: stale.dropped - before.dropped } };
  out.live = (await call("big", "{}")).value === "s".repeat(4 << 20);
  const live = JSON.parse(await bridge.invoke("hand_overs", "{}"));
  out.after = { taken: live.taken - stale.taken, dropped: live.dropped - stale.dropped };
  out.foreignKey = await bridge.invoke("foreign_key", "{}");
  return out;
}

// A text the page keeps outlives its web process: the page loaded after a crash finds it.
async function keepChecks() {
  if (location.hash !== "#reloaded") {
    sessionStorage.setItem("keptAtStart", JSON.stringify(bridge.kept()));
    bridge.keep("first");
    bridge.keep("tabs é 𝄞 \u0000 \u2028 \"q\" \\ </script> end");
    await sleep(200);
    await bridge.invoke("kill_web", "{}");
    return null;
  }
  let notText = null;
  try {
    bridge.keep(42);
  } catch (e) {
    notText = e instanceof TypeError;
  }
  return {
    keptAtStart: JSON.parse(sessionStorage.getItem("keptAtStart") || '"lost"'),
    kept: bridge.kept(),
    notText,
  };
}

async function main() {
  const setup = JSON.parse(await bridge.invoke("mode", "{}"));
  switch (setup.mode) {
    case "bridge":
      return report(await bridgeChecks());
    case "policy": {
      const out = await policyChecks();
      if (out.nonces.length < 2) {
        location.reload();
        return;
      }
      return report(out);
    }
    case "hostile":
      return report(await hostileChecks());
    case "reload": {
      const out = await reloadChecks();
      return out && report(out);
    }
    case "keep": {
      const out = await keepChecks();
      return out && report(out);
    }
    case "nolisten": {
      let refused = null;
      try {
        bridge.listen("korvelle-drop", () => {});
      } catch (e) {
        refused = e.message;
      }
      return report({ refused, echo: await bridge.invoke("echo", "{}") });
    }
    case "storage": {
      const before = localStorage.getItem("korvelle.probe");
      localStorage.setItem("korvelle.probe", setup.value);
      return report({ before });
    }
    case "navigate": {
      // Each way out of the page is refused; the page stays and still holds the bridge.
      try { window.open(setup.target); } catch (e) { /* refused */ }
      location.href = setup.target;
      await sleep(500);
      return report({ href: location.href, bridge: !!window.__KORVELLE_BRIDGE__ });
    }
    case "drop": {
      const seen = [];
      for (const type of ["dragenter", "dragover", "dragleave", "drop"]) {
        document.addEventListener(type, (e) => {
          if (!seen.includes(type)) seen.push(type);
          if (type === "dragover") e.preventDefault();
        });
      }
      bridge.listen("korvelle-drop", async (payload) => {
        await sleep(300);
        report({ payload, seen });
      });
      return call("ready", "{}");
    }
    default:
      return call("ready", "{}");
  }
}

main().catch((e) => report({ failure: String(e && e.stack || e) }));
