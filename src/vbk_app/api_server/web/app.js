// Reads the local service's health route and shows what this installation offers.
"use strict";

const MODE_NAMES = {
  check: "格式检查",
  fix: "一键修正",
  profile: "提取模板要求",
  annotate: "生成批注副本",
};

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function show(data) {
  setText("app", data.app);
  setText("version", data.version);
  setText("edition", data.edition);
  setText("edition-label", data.edition_label);
  setText("engine", data.engine_ready ? "就绪" : "未就绪");
  const list = document.getElementById("modes");
  list.replaceChildren();
  for (const mode of data.capabilities.modes) {
    const item = document.createElement("li");
    item.textContent = MODE_NAMES[mode] || mode;
    item.dataset.mode = mode;
    list.appendChild(item);
  }
  const status = document.getElementById("status");
  status.textContent = "本机服务已连接";
  status.classList.add("ok");
}

function fail(reason) {
  const status = document.getElementById("status");
  status.textContent = "无法连接本机服务：" + reason;
  status.classList.add("err");
}

fetch("/api/health", { cache: "no-store" })
  .then((r) => (r.ok ? r.json() : Promise.reject(new Error("HTTP " + r.status))))
  .then((body) => (body && body.ok ? show(body.data) : fail("应答无效")))
  .catch((e) => fail(e.message));
