// A small page that stands in for the front end: it shows the versions and
// the folder the program was started with, through the same bridge the
// front end uses.
const bridge = window.__QUOLL__;

const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

const takeFolder = async () => {
  const folder = await bridge.invoke('take_launch_path');
  if (folder !== null) show('folder', folder);
};

if (bridge) {
  bridge.invoke('plugin:app|version').then((v) => show('version', v), (e) => show('version', String(e)));
  bridge.invoke('ping').then((v) => show('core', String(v)), (e) => show('core', String(e)));
  bridge.listen('open-path', () => takeFolder()).then(takeFolder);
}
