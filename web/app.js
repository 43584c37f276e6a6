// The station's page: reads status.json every 10 s, history.json every minute, and
// draws the verdict, the vessel table, the map and the plots. Every field is
// optional: a daemon that does not keep one yet leaves its part blank.
'use strict';

const REFRESH_MS = 10000;
// The station builds the history once a minute: asked more often, it would
// only say it has not changed.
const HISTORY_REFRESH_MS = 60000;
const SECTORS = 36;

const state = {
  status: null,
  history: null,
  lastAnswer: 0,        // browser time of the last status that came back
  sortKey: 'age',
  sortAscending: true,
  filter: '',
  map: null,
  layers: null,
  tilesLoaded: 0,
  tileErrors: 0,
  fitted: false,
  charts: {},
};

// ---- small helpers -------------------------------------------------------

function get(object, path) {
  let value = object;
  for (const part of path.split('.')) {
    if (value === null || value === undefined || typeof value !== 'object') return undefined;
    value = value[part];
  }
  return value;
}

function first(object, paths) {
  for (const path of paths) {
    const value = get(object, path);
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

function isNumber(value) { return typeof value === 'number' && isFinite(value); }

function el(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function ago(seconds) {
  if (!isNumber(seconds)) return '—';
  if (seconds < 0) seconds = 0;
  if (seconds < 90) return Math.round(seconds) + ' s';
  if (seconds < 5400) return Math.round(seconds / 60) + ' min';
  if (seconds < 172800) return Math.round(seconds / 3600) + ' h';
  return Math.round(seconds / 86400) + ' d';
}

function clock(unixSeconds) {
  return new Date(unixSeconds * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

// The station's own clock, so ages do not depend on the browser's.
function stationNow() {
  const written = state.status && state.status.written;
  if (!isNumber(written)) return Date.now() / 1000;
  return written + (Date.now() - state.lastAnswer) / 1000;
}

// ---- geometry -------------------------------------------------------------

const EARTH_KM = 6371.0088;
const rad = (d) => d * Math.PI / 180;
const deg = (r) => r * 180 / Math.PI;

function distanceKm(a, b) {
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

function bearingDeg(a, b) {
  const y = Math.sin(rad(b.lon - a.lon)) * Math.cos(rad(b.lat));
  const x = Math.cos(rad(a.lat)) * Math.sin(rad(b.lat)) -
            Math.sin(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.cos(rad(b.lon - a.lon));
  return (deg(Math.atan2(y, x)) + 360) % 360;
}

function destinationPoint(from, bearing, km) {
  const d = km / EARTH_KM;
  const lat1 = rad(from.lat);
  const lon1 = rad(from.lon);
  const b = rad(bearing);
  const lat2 = Math.asin(Math.sin(lat1) * Math.cos(d) + Math.cos(lat1) * Math.sin(d) * Math.cos(b));
  const lon2 = lon1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(lat1),
                                 Math.cos(d) - Math.sin(lat1) * Math.sin(lat2));
  return [deg(lat2), ((deg(lon2) + 540) % 360) - 180];
}

// ---- reading the status ---------------------------------------------------

// The receiving station's position, where the daemon knows it.
function stationPosition(status) {
  const place = first(status, ['station_position', 'position', 'station.position', 'station']);
  if (!place || typeof place !== 'object') return null;
  const lat = first(place, ['latitude', 'lat']);
  const lon = first(place, ['longitude', 'lon']);
  if (!isNumber(lat) || !isNumber(lon)) return null;
  return { lat, lon, source: first(place, ['source', 'position_source']) };
}

const SHIP_TYPES = [
  [20, 29, 'Wing in ground'], [30, 30, 'Fishing'], [31, 32, 'Towing'], [33, 33, 'Dredging'],
  [34, 34, 'Diving'], [35, 35, 'Military'], [36, 36, 'Sailing'], [37, 37, 'Pleasure craft'],
  [40, 49, 'High-speed craft'], [50, 50, 'Pilot'], [51, 51, 'Search and rescue'], [52, 52, 'Tug'],
  [53, 53, 'Port tender'], [54, 54, 'Anti-pollution'], [55, 55, 'Law enforcement'],
  [58, 58, 'Medical transport'], [59, 59, 'Noncombatant'], [60, 69, 'Passenger'],
  [70, 79, 'Cargo'], [80, 89, 'Tanker'], [90, 99, 'Other'],
];

function shipType(code) {
  if (!isNumber(code)) return '';
  for (const [low, high, name] of SHIP_TYPES) if (code >= low && code <= high) return name;
  return 'Type ' + code;
}


function vesselRows(status) {
  const home = stationPosition(status);
  const now = isNumber(status.written) ? status.written : Date.now() / 1000;
  return (status.stations || []).map((row) => {
    const lat = row.latitude;
    const lon = row.longitude;
    const positioned = isNumber(lat) && isNumber(lon) && !(lat === 0 && lon === 0);
    let distance = first(row, ['distance_km', 'distance']);
    if (!isNumber(distance) && isNumber(row.distance_nm)) distance = row.distance_nm * 1.852;
    if (!isNumber(distance) && isNumber(row.distance_m)) distance = row.distance_m / 1000;
    let bearing = first(row, ['bearing', 'bearing_deg']);
    if (positioned && home) {
      if (!isNumber(distance)) distance = distanceKm(home, { lat, lon });
      if (!isNumber(bearing)) bearing = bearingDeg(home, { lat, lon });
    }
    return {
      raw: row,
      mmsi: row.mmsi,
      name: row.name || '',
      type: shipType(row.ship_type),
      status: typeof row.navigation_status_text === 'string' ? row.navigation_status_text : '',
      speed: row.speed,
      course: row.course,
      heading: row.heading,
      destination: row.destination || '',
      age: isNumber(row.last_heard) ? now - row.last_heard : undefined,
      distance: positioned && isNumber(distance) ? distance : undefined,
      bearing: positioned && isNumber(bearing) ? bearing : undefined,
      positioned,
      lat,
      lon,
    };
  });
}

// ---- the verdict ----------------------------------------------------------

// The station judges its own health (status.health); the page only shows it.
// A document not rewritten for this long (by the browser's clock) says
// nothing about now: the daemon has stopped or hangs.
const STALE_SECONDS = 30;

const PART_TITLES = {
  receiver: 'Receiver',
  upload: 'Upload to',
  forward: 'Forwarding to',
  listen: 'Listening on',
  position: 'Station position',
  reception: 'Reception',
};

const SUMMARIES = {
  ok: 'The station works: receiving and passing on what it hears.',
  starting: 'The station is starting.',
  warn: 'The station works, with a point to watch.',
  bad: 'Something needs attention.',
};

function sinceText(when) {
  if (!isNumber(when)) return '';
  return `since ${clock(when)} (${ago(Date.now() / 1000 - when)} ago)`;
}

function partTitle(part) {
  const title = PART_TITLES[part.part] || part.part;
  return part.name ? `${title} ${part.name}` : title;
}

// What the document adds to a part beside its judgement.
function partFacts(status, part) {
  if (part.part !== 'upload') return '';
  const upload = status.upload || {};
  if (!isNumber(upload.last_complete)) return '; no complete upload yet';
  return `; last complete upload ${clock(upload.last_complete)}, ${upload.last_complete_stations} stations`;
}

function healthItems(status, stale) {
  const parts = (status.health && status.health.parts) || [];
  return parts.map((part) => {
    if (stale) {
      return ['unknown', `${partTitle(part)}: unknown ${sinceText(status.written)}; last said ${part.level}: ${part.reason}`];
    }
    return [part.level, `${partTitle(part)}: ${part.reason}${partFacts(status, part)} — ${sinceText(part.since)}`];
  });
}

function drawVerdict() {
  const status = state.status;
  const summary = document.getElementById('verdict-summary');
  const list = document.getElementById('verdict-items');
  if (!status) {
    summary.className = 'summary bad';
    summary.textContent = 'The station does not answer.';
    return;
  }
  const stale = !isNumber(status.written) || Date.now() / 1000 - status.written > STALE_SECONDS;
  list.replaceChildren(...healthItems(status, stale).map(([level, text]) => {
    const item = el('li', { class: level });
    item.append(el('span', { class: 'dot' }), text);
    return item;
  }));
  if (stale) {
    summary.className = 'summary bad';
    summary.textContent = `No news from the station ${sinceText(status.written)}: ` +
      'the daemon may have stopped. Every part is unknown; what follows is its last word.';
    return;
  }
  const health = status.health;
  if (!health || !SUMMARIES[health.level]) {
    summary.className = 'summary unknown';
    summary.textContent = 'The station says nothing of its health.';
    return;
  }
  summary.className = 'summary ' + health.level;
  summary.textContent = SUMMARIES[health.level] + (health.level === 'ok' ? '' : ` ${health.reason}.`);
}

// ---- the table ------------------------------------------------------------

const COLUMNS = [
  ['name', (r) => r.name || String(r.mmsi)],
  ['mmsi', (r) => String(r.mmsi)],
  ['type', (r) => r.type],
  ['status', (r) => r.status],
  ['speed', (r) => (isNumber(r.speed) ? r.speed.toFixed(1) : '')],
  ['course', (r) => (isNumber(r.course) ? r.course.toFixed(1) : '')],
  ['heading', (r) => (isNumber(r.heading) ? String(r.heading) : '')],
  ['destination', (r) => r.destination],
  ['age', (r) => ago(r.age)],
  ['distance', (r) => (isNumber(r.distance) ? r.distance.toFixed(1) : '')],
  ['bearing', (r) => (isNumber(r.bearing) ? String(Math.round(r.bearing)) : '')],
];

function compare(a, b) {
  const key = state.sortKey;
  const x = a[key];
  const y = b[key];
  const missingX = x === undefined || x === null || x === '';
  const missingY = y === undefined || y === null || y === '';
  if (missingX || missingY) return missingX === missingY ? 0 : missingX ? 1 : -1;  // blanks last
  const order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  return state.sortAscending ? order : -order;
}

function drawTable() {
  const rows = state.status ? vesselRows(state.status) : [];
  const needle = state.filter.trim().toLowerCase();
  const shown = rows.filter((r) => !needle ||
    [r.name, String(r.mmsi), r.type, r.status, r.destination].some((t) => t.toLowerCase().includes(needle)));
  shown.sort(compare);
  const body = document.querySelector('#vessel-table tbody');
  body.replaceChildren(...shown.map((r) => {
    const tr = el('tr', { 'data-mmsi': String(r.mmsi) });
    for (const [key, text] of COLUMNS) {
      // A station heard only in its static report has no motion to show.
      const still = !r.positioned && ['speed', 'course', 'heading'].includes(key);
      const value = still ? '' : text(r);
      const td = el('td', ['speed', 'course', 'heading', 'age', 'distance', 'bearing'].includes(key) ? { class: 'num' } : {}, value);
      if (key === 'distance' && !r.positioned) {
        td.textContent = 'no position yet';
        td.className = 'none';
      }
      tr.append(td);
    }
    return tr;
  }));
  document.getElementById('vessel-count').textContent =
    needle ? `(${shown.length} of ${rows.length})` : `(${rows.length})`;
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.classList.toggle('sorted-asc', th.dataset.key === state.sortKey && state.sortAscending);
    th.classList.toggle('sorted-desc', th.dataset.key === state.sortKey && !state.sortAscending);
  }
}

// ---- the map --------------------------------------------------------------

function setupMap(settings) {
  const note = document.getElementById('map-note');
  if (typeof L === 'undefined') {
    note.textContent = 'No map: the map library is missing (install the package libjs-leaflet).';
    return;
  }
  state.map = L.map('map', { zoomControl: true, attributionControl: true }).setView([0, 0], 2);
  const osm = /openstreetmap\.org/.test(settings.tiles);
  const tiles = L.tileLayer(settings.tiles, {
    maxZoom: 18,
    attribution: osm ? '&copy; OpenStreetMap contributors' : '',
  });
  tiles.on('tileload', () => { state.tilesLoaded += 1; showTileNote(); });
  tiles.on('tileerror', () => { state.tileErrors += 1; showTileNote(); });
  tiles.addTo(state.map);
  state.layers = {
    rings: L.layerGroup().addTo(state.map),
    week: L.layerGroup().addTo(state.map),
    day: L.layerGroup().addTo(state.map),
    vessels: L.layerGroup().addTo(state.map),
    station: L.layerGroup().addTo(state.map),
  };
  L.control.layers(null, {
    'Range, last 7 days': state.layers.week,
    'Range, last 24 hours': state.layers.day,
    'Range rings': state.layers.rings,
    Vessels: state.layers.vessels,
  }, { collapsed: true }).addTo(state.map);
}

function showTileNote() {
  const note = document.getElementById('map-note');
  if (state.tileErrors > 0 && state.tilesLoaded === 0) {
    note.textContent = 'No map tiles: this browser cannot reach the tile server (no internet?). ' +
      'Vessels, rings and range outlines are drawn all the same.';
  } else {
    note.textContent = '';
  }
}

function vesselIcon(row) {
  const now = stationNow();
  const age = isNumber(row.raw.last_heard) ? now - row.raw.last_heard : 0;
  // Full colour when just heard, fading to a fifth over half an hour.
  const opacity = Math.max(0.2, 1 - age / 1800);
  const direction = isNumber(row.heading) ? row.heading : isNumber(row.course) ? row.course : null;
  const shape = direction === null
    ? '<circle cx="10" cy="10" r="5"/>'
    : `<path d="M10 1 L16 18 L10 14 L4 18 Z" transform="rotate(${direction} 10 10)"/>`;
  return L.divIcon({
    className: 'vessel-marker',
    html: `<svg width="20" height="20" viewBox="0 0 20 20" style="opacity:${opacity.toFixed(2)}" fill="#0b62d6" stroke="#fff" stroke-width="1">${shape}</svg>`,
    iconSize: [20, 20],
    iconAnchor: [10, 10],
  });
}

function describe(row) {
  const parts = [`<b>${escapeHtml(row.name || String(row.mmsi))}</b>`, `MMSI ${row.mmsi}`];
  if (row.type) parts.push(escapeHtml(row.type));
  if (isNumber(row.speed)) parts.push(`${row.speed.toFixed(1)} kn`);
  if (row.destination) parts.push('to ' + escapeHtml(row.destination));
  parts.push(`heard ${ago(row.age)} ago`);
  return parts.join('<br>');
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function drawMap() {
  if (!state.map || !state.status) return;
  const rows = vesselRows(state.status).filter((r) => r.positioned);
  const home = stationPosition(state.status);
  state.layers.vessels.clearLayers();
  for (const row of rows) {
    L.marker([row.lat, row.lon], { icon: vesselIcon(row), title: row.name || String(row.mmsi) })
      .bindPopup(describe(row)).addTo(state.layers.vessels);
  }
  state.layers.station.clearLayers();
  state.layers.rings.clearLayers();
  if (home) {
    L.marker([home.lat, home.lon], {
      icon: L.divIcon({ className: 'station-marker', iconSize: [12, 12], iconAnchor: [6, 6] }),
      title: 'This station',
    }).bindPopup('This station' + (home.source ? ` (position: ${escapeHtml(home.source)})` : ''))
      .addTo(state.layers.station);
    const farthest = Math.max(10, ...rows.map((r) => (isNumber(r.distance) ? r.distance : 0)));
    const step = niceStep(farthest / 3);
    for (let km = step; km <= farthest + step; km += step) {
      L.circle([home.lat, home.lon], { radius: km * 1000, color: '#555', weight: 1, fill: false, dashArray: '4 4', interactive: false })
        .addTo(state.layers.rings);
    }
  }
  drawRange(home);
  if (!state.fitted) {
    const points = rows.map((r) => [r.lat, r.lon]);
    if (home) points.push([home.lat, home.lon]);
    if (points.length > 0) {
      state.map.fitBounds(L.latLngBounds(points).pad(0.15), { maxZoom: 13 });
      state.fitted = true;
    }
  }
}

function niceStep(km) {
  for (const step of [1, 2, 5, 10, 20, 25, 50, 100]) if (km <= step) return step;
  return 200;
}

// A sector's range as kilometres and who set it, from whichever shape it has.
function sectorEntry(entry, index) {
  if (isNumber(entry)) return { sector: index, km: entry };
  if (!entry || typeof entry !== 'object') return null;
  let km = first(entry, ['distance_km', 'range_km', 'km', 'distance']);
  if (!isNumber(km) && isNumber(entry.distance_nm)) km = entry.distance_nm * 1.852;
  if (!isNumber(km) && isNumber(entry.nm)) km = entry.nm * 1.852;
  if (!isNumber(km) && isNumber(entry.distance_m)) km = entry.distance_m / 1000;
  if (!isNumber(km) || km <= 0) return null;
  const sector = isNumber(entry.sector) ? entry.sector : isNumber(entry.from) ? Math.round(entry.from / 10) : index;
  return { sector, km, mmsi: entry.mmsi, name: entry.name, when: first(entry, ['time', 'when', 'at']) };
}

// The daemon keeps each sector per class (class_a, class_b, base_station);
// the outline is the farthest of them in each sector.
function sectorList(list) {
  if (Array.isArray(list)) return list;
  if (!list || typeof list !== 'object') return [];
  const farthest = [];
  for (const entries of Object.values(list)) {
    if (!Array.isArray(entries)) continue;
    entries.forEach((entry, i) => {
      const current = farthest[i];
      if (!current || (isNumber(entry && entry.nm) && !(isNumber(current.nm) && current.nm >= entry.nm))) {
        farthest[i] = entry;
      }
    });
  }
  return farthest;
}

function rangeSectors(which) {
  const range = first(state.history, ['range']) || {};
  const list = which === 'day'
    ? first(range, ['last_24h', 'day', '24h', 'hours_24']) || first(state.history, ['range_24h'])
    : first(range, ['last_7d', 'week', '7d', 'days_7']) || first(state.history, ['range_7d']);
  return sectorList(list).map(sectorEntry).filter((s) => s !== null);
}

// The reports the station left out of the outlines for disagreeing with the
// same vessel's other reports (history.json's range_set_aside_24h and _7d).
function showSetAside() {
  const note = document.getElementById('range-set-aside');
  const day = get(state.history, 'range_set_aside_24h');
  const week = get(state.history, 'range_set_aside_7d');
  if (!note) return;
  if (!week || !isNumber(week.count) || week.count === 0) {
    note.textContent = '';
    return;
  }
  let text = `Range outline: ${isNumber(day && day.count) ? day.count : 0} reports set aside in the last 24 hours, ` +
    `${week.count} in 7 days (they disagreed with the same station's other reports)`;
  if (isNumber(week.last_mmsi) && isNumber(week.last_nm)) {
    text += `; the last from MMSI ${week.last_mmsi} at ${(week.last_nm * 1.852).toFixed(1)} km`;
  }
  note.textContent = text + '.';
}

function drawRange(home) {
  showSetAside();
  state.layers.day.clearLayers();
  state.layers.week.clearLayers();
  if (!home || !state.history) return;
  const width = 360 / SECTORS;
  const styles = { week: { color: '#8e44ad', weight: 1, fillOpacity: 0.08 }, day: { color: '#d35400', weight: 2, fillOpacity: 0.15 } };
  for (const which of ['week', 'day']) {
    for (const s of rangeSectors(which)) {
      const from = s.sector * width;
      const points = [[home.lat, home.lon]];
      for (let b = from; b <= from + width + 0.001; b += width / 4) points.push(destinationPoint(home, b, s.km));
      const who = s.mmsi ? `set by MMSI ${s.mmsi}${s.name ? ' (' + escapeHtml(s.name) + ')' : ''}` : 'no vessel named';
      L.polygon(points, styles[which])
        .bindPopup(`${which === 'day' ? 'Last 24 hours' : 'Last 7 days'}, ${from}°–${from + width}°: ${s.km.toFixed(1)} km, ${who}`)
        .addTo(state.layers[which]);
    }
  }
}

// ---- the plots ------------------------------------------------------------

// One series' times and values, whether the history gives columns (with a
// start and a step, or a list of times) or a list of points.
function series(block, path) {
  if (Array.isArray(block)) {
    const times = block.map((p) => first(p, ['t', 'time', 'start', 'at']));
    const values = block.map((p) => get(p, path));
    return { times, values };
  }
  if (!block || typeof block !== 'object') return { times: [], values: [] };
  let values = get(block, path);
  // The daemon's series are flat: "dropped_checksum", "messages_type_1", "uploads_ok".
  if (!Array.isArray(values)) values = block[path.replace('.', '_')];
  if (!Array.isArray(values)) return { times: [], values: [] };
  let times = first(block, ['times', 't']);
  if (!Array.isArray(times)) {
    const start = first(block, ['start', 'from', 'first']);
    const step = first(block, ['step', 'step_seconds', 'interval']);
    times = values.map((_, i) => (isNumber(start) && isNumber(step) ? start + i * step : null));
  }
  return { times, values };
}

function labelsOf(times, withDay) {
  return times.map((t) => {
    if (!isNumber(t)) return '';
    const d = new Date(t * 1000);
    return withDay ? d.toLocaleDateString([], { weekday: 'short' }) + ' ' + clock(t) : clock(t);
  });
}

// Chart.js 3 and later (Debian 12 and on) and Chart.js 2 (Debian 11) take
// the legend and the axes in different shapes; version 3 brought register().
function chartOptions(stacked, legend) {
  const options = { animation: false, responsive: true, maintainAspectRatio: false, elements: { point: { radius: 0 } } };
  if (typeof Chart.register === 'function') {
    options.plugins = { legend: { display: legend } };
    options.scales = { x: { stacked, ticks: { maxTicksLimit: 8 } }, y: { stacked, beginAtZero: true } };
  } else {
    options.legend = { display: legend };
    options.scales = {
      xAxes: [{ stacked, ticks: { maxTicksLimit: 8 } }],
      yAxes: [{ stacked, ticks: { beginAtZero: true } }],
    };
  }
  return options;
}

function plot(id, type, labels, datasets, stacked) {
  if (typeof Chart === 'undefined') return;
  const config = { type, data: { labels, datasets }, options: chartOptions(!!stacked, datasets.length > 1) };
  const existing = state.charts[id];
  if (existing) {
    existing.data = config.data;
    existing.update();
  } else {
    state.charts[id] = new Chart(document.getElementById(id), config);
  }
}

const COLOURS = ['#0b62d6', '#d35400', '#1a7f37', '#8e44ad', '#c62828', '#6b7280', '#b26a00'];

function drawPlots() {
  const history = state.history;
  const empty = document.getElementById('plots-empty');
  const box = document.getElementById('plots');
  if (!history) {
    empty.hidden = false;
    box.hidden = true;
    return;
  }
  empty.hidden = true;
  box.hidden = false;
  if (typeof Chart === 'undefined') {
    empty.hidden = false;
    empty.textContent = 'No plots: the chart library chart.js/chart.min.js is missing from /usr/share/javascript '
      + '(install the package libjs-chart.js).';
    return;
  }
  const minute = first(history, ['minute', 'minutes']);
  const hour = first(history, ['hour', 'hours']);
  const day = first(history, ['day', 'days']);

  const sentences = series(minute, 'sentences');
  plot('plot-minutes', 'line', labelsOf(sentences.times, false),
    [{ label: 'sentences', data: sentences.values, borderColor: COLOURS[0], borderWidth: 1 }]);

  const vessels = series(hour, 'vessels');
  plot('plot-vessels', 'bar', labelsOf(vessels.times, true),
    [{ label: 'vessels', data: vessels.values, backgroundColor: COLOURS[2] }]);

  // Totals over the longest series that has them.
  const longest = day || hour || minute;
  const total = (path) => series(longest, path).values.reduce((a, v) => a + (isNumber(v) ? v : 0), 0);
  const types = ['type_1', 'type_2', 'type_3', 'type_4', 'type_5', 'other'];
  plot('plot-types', 'bar', types.map((t) => t.replace('type_', 'type ')),
    [{ label: 'messages', data: types.map((t) => total('messages.' + t)), backgroundColor: COLOURS[0] }]);

  const reasons = ['checksum', 'framing', 'fragment'];
  const dropped = reasons.map((r, i) => {
    const s = series(hour, 'dropped.' + r);
    return { label: r, data: s.values, backgroundColor: COLOURS[i + 3], times: s.times };
  });
  plot('plot-dropped', 'bar', labelsOf((dropped[0] && dropped[0].times) || [], true),
    dropped.map(({ label, data, backgroundColor }) => ({ label, data, backgroundColor })), true);

  const results = [['ok', COLOURS[2]], ['rejected', COLOURS[6]], ['failed', COLOURS[4]]];
  const uploads = results.map(([r, colour]) => ({ label: r, s: series(hour, 'uploads.' + r), colour }));
  plot('plot-uploads', 'bar', labelsOf(uploads[0].s.times, true),
    uploads.map((u) => ({ label: u.label, data: u.s.values, backgroundColor: u.colour })), true);
}

// ---- refreshing -----------------------------------------------------------

async function fetchJson(url) {
  // Kept, and asked again each time: the station answers 304 while it is current.
  const response = await fetch(url, { cache: 'no-cache' });
  if (!response.ok) return null;
  return response.json();
}

async function refresh() {
  try {
    const status = await fetchJson('status.json');
    if (status) {
      state.status = status;
      state.lastAnswer = Date.now();
    }
  } catch (error) {
    // The last document stays, and grows stale.
  }
  try {
    if (!state.historyAt || Date.now() - state.historyAt >= HISTORY_REFRESH_MS) {
      state.history = await fetchJson('history.json');
      state.historyAt = Date.now();
    }
  } catch (error) {
    // No history this time; the last one stays.
  }
  const updated = document.getElementById('updated');
  if (state.status) {
    updated.textContent = `Station time ${new Date(state.status.written * 1000).toLocaleString()}` +
      (isNumber(state.status.vessels_today) ? ` · ${state.status.vessels_today} vessels today` : '') +
      ` · version ${state.status.version || '?'}`;
  }
  drawVerdict();
  drawTable();
  drawMap();
  drawPlots();
  document.body.dataset.refreshed = String((Number(document.body.dataset.refreshed) || 0) + 1);
}

async function start() {
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.addEventListener('click', () => {
      if (state.sortKey === th.dataset.key) {
        state.sortAscending = !state.sortAscending;
      } else {
        state.sortKey = th.dataset.key;
        state.sortAscending = true;
      }
      drawTable();
    });
  }
  document.getElementById('filter').addEventListener('input', (event) => {
    state.filter = event.target.value;
    drawTable();
  });
  let settings = { tiles: '' };
  try {
    settings = (await fetchJson('page.json')) || settings;
  } catch (error) {
    // The defaults do.
  }
  setupMap(settings);
  await refresh();
  setInterval(refresh, REFRESH_MS);
}

start();
