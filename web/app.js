// The station's page: reads status.json and roster.json every 10 s and
// history.json every minute, and draws the verdict, the table of every
// station heard, the map and the plots.
//
// It reads what the program writes (docs/status.schema.json,
// docs/history.schema.json, docs/roster.schema.json) and nothing else,
// always as a dotted path from one of a few names, so that
// tests/web/page_keys_test.py can check each path against the schemas:
// status, history and roster (the documents), row (a member of
// status.stations), member (of roster.stations), part (of
// status.health.parts), place (status.station_position), block
// (history.minutes, .hours or .days) and entry (a sector of history.range_24h
// or .range_7d). Those names hold nothing else, and no member is read by a
// computed name.
'use strict';

const REFRESH_MS = 10000;
// The station builds the history once a minute: asked more often, it would
// only say it has not changed.
const HISTORY_REFRESH_MS = 60000;
const SECTORS = 36;

const state = {
  status: null,
  history: null,
  roster: null,
  lastAnswer: 0,        // browser time of the last status that came back
  sortKey: 'age',
  sortAscending: true,
  filter: '',
  classFilter: '',
  settings: { units: 'nm', time: 'utc', theme: 'auto' },
  map: null,
  layers: null,
  markers: new Map(),   // MMSI -> { marker, html }, kept across refreshes
  card: null,           // the MMSI whose card is open
  tilesLoaded: 0,
  tileErrors: 0,
  coastline: null,      // 'loading', 'drawn' or 'failed' once asked for
  fitted: false,
  charts: {},
};

// ---- small helpers -------------------------------------------------------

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

// Times in UTC, as at sea, unless the reader asked for the browser's own zone.
function localTime() { return state.settings.time === 'local'; }

function clock(unixSeconds) {
  const d = new Date(unixSeconds * 1000);
  if (localTime()) return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  return d.toISOString().slice(11, 16);
}

function dateTime(unixSeconds) {
  if (!isNumber(unixSeconds)) return '—';
  const d = new Date(unixSeconds * 1000);
  if (localTime()) return d.toLocaleString();
  return d.toISOString().slice(0, 19).replace('T', ' ') + ' UTC';
}

function weekday(unixSeconds) {
  const options = { weekday: 'short' };
  if (!localTime()) options.timeZone = 'UTC';
  return new Date(unixSeconds * 1000).toLocaleDateString([], options);
}

// The station's own clock, so ages do not depend on the browser's.
function stationNow() {
  const status = state.status;
  if (!status || !isNumber(status.written)) return Date.now() / 1000;
  return status.written + (Date.now() - state.lastAnswer) / 1000;
}

// ---- units ----------------------------------------------------------------

const KM_PER_NM = 1.852;

// The documents' own units are nautical miles and knots; kilometres on request.
const UNITS = {
  nm: { distance: 'nm', speed: 'kn', factor: 1, metres: 1852 },
  km: { distance: 'km', speed: 'km/h', factor: KM_PER_NM, metres: 1000 },
};

function units() { return state.settings.units === 'km' ? UNITS.km : UNITS.nm; }

function distanceText(nm) { return isNumber(nm) ? (nm * units().factor).toFixed(1) : ''; }

function speedText(knots) { return isNumber(knots) ? (knots * units().factor).toFixed(1) : ''; }

// ---- settings -------------------------------------------------------------

const SETTINGS_KEY = 'bvuploader.page';

function loadSettings() {
  try {
    const saved = JSON.parse(window.localStorage.getItem(SETTINGS_KEY) || '{}');
    if (saved.units === 'km') state.settings.units = 'km';
    if (saved.time === 'local') state.settings.time = 'local';
    if (saved.theme === 'dark' || saved.theme === 'light') state.settings.theme = saved.theme;
  } catch (error) {
    // A browser that keeps nothing: the defaults do.
  }
}

function saveSettings() {
  try {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(state.settings));
  } catch (error) {
    // Kept for this visit only.
  }
}

const darkScheme = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

function dark() {
  if (state.settings.theme === 'auto') return !!(darkScheme && darkScheme.matches);
  return state.settings.theme === 'dark';
}

function applyTheme() {
  const isDark = dark();
  document.documentElement.dataset.theme = isDark ? 'dark' : 'light';
  const toggle = document.getElementById('theme-toggle');
  toggle.textContent = isDark ? 'Light' : 'Dark';
  toggle.setAttribute('aria-pressed', String(isDark));
  if (typeof Chart !== 'undefined') {
    const ink = isDark ? '#c9d1d9' : '#666';
    if (Chart.defaults && Chart.defaults.global) Chart.defaults.global.defaultFontColor = ink;  // Chart.js 2
    else if (Chart.defaults) Chart.defaults.color = ink;
    for (const chart of Object.values(state.charts)) chart.update();
  }
  if (state.layers) state.layers.coast.setStyle(coastStyle());
}

function applyUnits() {
  for (const node of document.querySelectorAll('.unit-distance')) node.textContent = units().distance;
  for (const node of document.querySelectorAll('.unit-speed')) node.textContent = units().speed;
}

function setUpSettings() {
  const unitChoice = document.getElementById('units');
  const timeChoice = document.getElementById('time-zone');
  unitChoice.value = state.settings.units;
  timeChoice.value = state.settings.time;
  unitChoice.addEventListener('change', () => {
    state.settings.units = unitChoice.value === 'km' ? 'km' : 'nm';
    saveSettings();
    redraw(true);
  });
  timeChoice.addEventListener('change', () => {
    state.settings.time = timeChoice.value === 'local' ? 'local' : 'utc';
    saveSettings();
    redraw(true);
  });
  document.getElementById('theme-toggle').addEventListener('click', () => {
    state.settings.theme = dark() ? 'light' : 'dark';
    saveSettings();
    applyTheme();
  });
  if (darkScheme && darkScheme.addEventListener) darkScheme.addEventListener('change', applyTheme);
  applyTheme();
  applyUnits();
}

// ---- geometry -------------------------------------------------------------

const EARTH_KM = 6371.0088;
const rad = (d) => d * Math.PI / 180;
const deg = (r) => r * 180 / Math.PI;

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

function degreesMinutes(value, positive, negative) {
  const hemisphere = value < 0 ? negative : positive;
  const whole = Math.floor(Math.abs(value));
  const minutes = (Math.abs(value) - whole) * 60;
  return `${whole}°${minutes.toFixed(3).padStart(6, '0')}′${hemisphere}`;
}

// ---- reading the documents ------------------------------------------------

// The receiving station's position, where the program knows it.
function stationPosition(status) {
  const place = status.station_position;
  if (!place) return null;
  return { lat: place.latitude, lon: place.longitude, source: place.source };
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

// The marker's colour groups, by ship type.
const SHIP_GROUPS = [
  [70, 79, 'cargo'], [80, 89, 'tanker'], [60, 69, 'passenger'], [30, 30, 'fishing'],
  [36, 37, 'pleasure'], [40, 49, 'high-speed'], [31, 35, 'special'], [50, 59, 'special'],
];

const GROUP_TITLES = {
  cargo: 'Cargo', tanker: 'Tanker', passenger: 'Passenger', fishing: 'Fishing',
  pleasure: 'Pleasure craft', 'high-speed': 'High-speed craft', special: 'Special craft', other: 'Other',
};

function shipGroup(code) {
  if (!isNumber(code)) return 'other';
  for (const [low, high, group] of SHIP_GROUPS) if (code >= low && code <= high) return group;
  return 'other';
}

// The aid types of message 21, in short.
const AID_TYPES = [
  '', 'Reference point', 'RACON', 'Fixed structure', 'Spare', 'Light', 'Light, sectors',
  'Leading light, front', 'Leading light, rear', 'Beacon, north cardinal', 'Beacon, east cardinal',
  'Beacon, south cardinal', 'Beacon, west cardinal', 'Beacon, port hand', 'Beacon, starboard hand',
  'Beacon, preferred channel port', 'Beacon, preferred channel starboard', 'Beacon, isolated danger',
  'Beacon, safe water', 'Beacon, special mark', 'Cardinal mark, north', 'Cardinal mark, east',
  'Cardinal mark, south', 'Cardinal mark, west', 'Port hand mark', 'Starboard hand mark',
  'Preferred channel port', 'Preferred channel starboard', 'Isolated danger', 'Safe water',
  'Special mark', 'Light vessel, LANBY or rig',
];

const CLASS_TITLES = {
  A: 'A', B: 'B', base_station: 'Base station', aid_to_navigation: 'AtoN', sar_aircraft: 'SAR aircraft',
};
// The table's column is narrow: a phone shows it beside name, age and distance.
const CLASS_SHORT = { base_station: 'Base', sar_aircraft: 'SAR' };

// The country a station's MMSI names by its maritime identification digits
// (mid.js): where they stand depends on the kind of station.
function midOf(mmsi) {
  const digits = String(mmsi).padStart(9, '0');
  const at = (from) => Number(digits.slice(from, from + 3));
  if (/^[2-7]/.test(digits)) return at(0);             // a ship
  if (/^00[2-7]/.test(digits)) return at(2);           // a coast or base station
  if (/^0[2-7]/.test(digits)) return at(1);            // a group of ships
  if (/^8[2-7]/.test(digits)) return at(1);            // a handheld radio
  if (/^(98|99)[2-7]/.test(digits)) return at(2);      // a craft with a parent ship; an aid
  if (/^111[2-7]/.test(digits)) return at(3);          // a SAR aircraft
  return null;                                          // SART, MOB, EPIRB: no country
}

function flagOf(code) {
  return [...code].map((c) => String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65)).join('');
}

function country(mmsi) {
  const mid = midOf(mmsi);
  const known = typeof MID_COUNTRIES !== 'undefined' && mid !== null ? MID_COUNTRIES[mid] : undefined;
  if (!known) return null;
  return { code: known[0], name: known[1], flag: flagOf(known[0]) };
}

// Every station heard as the page shows it; distance and bearing are the
// program's, from the station's position (null while it is not known).
function stationRows(roster) {
  return roster.stations.map((member) => {
    const positioned = isNumber(member.latitude) && isNumber(member.longitude);
    const aid = member.class === 'aid_to_navigation';
    return {
      mmsi: member.mmsi,
      name: member.name || '',
      kind: member.class,
      classText: CLASS_TITLES[member.class] || '?',
      virtual: member.virtual_aid === true,
      type: aid ? (AID_TYPES[member.aid_type] || '') : shipType(member.ship_type),
      group: shipGroup(member.ship_type),
      callSign: member.call_sign || '',
      imo: member.imo,
      bow: member.to_bow, stern: member.to_stern, port: member.to_port, starboard: member.to_starboard,
      draught: member.draught,
      eta: member.eta ? { month: member.eta.month, day: member.eta.day, hour: member.eta.hour,
        minute: member.eta.minute } : null,
      status: member.navigation_status_text || '',
      speed: member.speed,
      course: member.course,
      heading: member.heading,
      altitude: member.altitude,
      destination: member.destination || '',
      messages: member.messages,
      heard: member.last_heard,
      age: isNumber(member.last_heard) ? roster.written - member.last_heard : undefined,
      distance: positioned && isNumber(member.distance_nm) ? member.distance_nm : undefined,
      bearing: positioned && isNumber(member.bearing) ? member.bearing : undefined,
      positioned,
      lat: member.latitude,
      lon: member.longitude,
      track: member.track.map(([, lat, lon]) => [lat, lon]),
    };
  });
}
// ---- the verdict ----------------------------------------------------------

// The station judges its own health (status.health); the page only shows
// it, in the words "--status" uses. A document past its own expiry says
// nothing about now: the daemon has stopped or hangs, and every part is
// unknown since it was written.
const VERDICT_WORDS = { ok: 'healthy', starting: 'starting', warn: 'warning', bad: 'unhealthy' };
const STALE_REASON = 'the station is not keeping its status file up to date (is the service running?)';

const PART_TITLES = {
  receiver: 'Receiver',
  upload: 'Upload to',
  forward: 'Forwarding to',
  listen: 'Listening on',
  position: 'Station position',
  reception: 'Reception',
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
  if (part.part !== 'upload' || !isNumber(status.upload.last_complete)) return '';
  return `; last complete upload ${clock(status.upload.last_complete)}, ${status.upload.last_complete_stations} stations`;
}

function healthItems(status, stale) {
  return status.health.parts.map((part) => {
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
  // In whole seconds, as the document's times and "--status" count them.
  const stale = !isNumber(status.expires) || Math.floor(Date.now() / 1000) > status.expires;
  list.replaceChildren(...healthItems(status, stale).map(([level, text]) => {
    const item = el('li', { class: level });
    item.append(el('span', { class: 'dot' }), text);
    return item;
  }));
  if (stale) {
    summary.className = 'summary unknown';
    summary.textContent = `Station unknown ${sinceText(status.written)}: ${STALE_REASON}.`;
    return;
  }
  // The station's own words: its level and, but for a healthy one, the reason.
  const level = status.health.level;
  summary.className = 'summary ' + level;
  summary.textContent = `Station ${VERDICT_WORDS[level] || level}` +
    (level === 'ok' ? '.' : `: ${status.health.reason}.`);
}

// ---- the table ------------------------------------------------------------

// Each column: its key, its text, and whether a phone's narrow screen leaves it out.
const COLUMNS = [
  ['name', (r) => r.name || String(r.mmsi), false],
  ['kind', (r) => (CLASS_SHORT[r.kind] || r.classText) + (r.virtual ? ' (v)' : ''), false],
  ['mmsi', (r) => String(r.mmsi), true],
  ['type', (r) => r.type, true],
  ['status', (r) => r.status, true],
  ['speed', (r) => speedText(r.speed), true],
  ['course', (r) => (isNumber(r.course) ? r.course.toFixed(1) : ''), true],
  ['heading', (r) => (isNumber(r.heading) ? String(r.heading) : ''), true],
  ['destination', (r) => r.destination, true],
  ['age', (r) => ago(r.age), false],
  ['distance', (r) => distanceText(r.distance), false],
  ['bearing', (r) => (isNumber(r.bearing) ? String(Math.round(r.bearing)) : ''), true],
];
const NUMERIC = ['speed', 'course', 'heading', 'age', 'distance', 'bearing'];

function compare(a, b) {
  const key = state.sortKey === 'kind' ? 'classText' : state.sortKey;
  const x = a[key];
  const y = b[key];
  const missingX = x === undefined || x === null || x === '';
  const missingY = y === undefined || y === null || y === '';
  if (missingX || missingY) return missingX === missingY ? 0 : missingX ? 1 : -1;  // blanks last
  const order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  return state.sortAscending ? order : -order;
}

function drawTable(rows) {
  const needle = state.filter.trim().toLowerCase();
  const shown = rows.filter((r) => (!state.classFilter || r.kind === state.classFilter) && (!needle ||
    [r.name, String(r.mmsi), r.type, r.status, r.destination, r.callSign].some((t) => t.toLowerCase().includes(needle))));
  shown.sort(compare);
  const body = document.querySelector('#vessel-table tbody');
  body.replaceChildren(...shown.map((r) => {
    const tr = el('tr', { 'data-mmsi': String(r.mmsi), class: 'group-' + r.group });
    if (r.mmsi === state.card) tr.classList.add('selected');
    for (const [key, text, wide] of COLUMNS) {
      // A station heard only in its static report has no motion to show.
      const still = !r.positioned && ['speed', 'course', 'heading'].includes(key);
      const classes = ['col-' + key, NUMERIC.includes(key) ? 'num' : '', wide ? 'wide' : ''].filter(Boolean).join(' ');
      const td = el('td', { class: classes }, still ? '' : text(r));
      if (td.textContent.length > 14) td.title = td.textContent;
      if (key === 'distance' && !r.positioned) {
        td.textContent = 'no position yet';
        td.classList.add('none');
      }
      tr.append(td);
    }
    tr.addEventListener('click', () => openCard(r.mmsi));
    return tr;
  }));
  const filtered = needle || state.classFilter;
  document.getElementById('vessel-count').textContent =
    filtered ? `(${shown.length} of ${rows.length})` : `(${rows.length})`;
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.classList.toggle('sorted-asc', th.dataset.key === state.sortKey && state.sortAscending);
    th.classList.toggle('sorted-desc', th.dataset.key === state.sortKey && !state.sortAscending);
  }
}

// ---- the vessel card ------------------------------------------------------

// One card, kept open across refreshes: its fields are written again in place
// from each roster until it is closed or its station is no longer in it.
function openCard(mmsi) {
  state.card = mmsi;
  drawCard(state.roster ? stationRows(state.roster) : []);
  for (const tr of document.querySelectorAll('#vessel-table tbody tr')) {
    tr.classList.toggle('selected', tr.dataset.mmsi === String(mmsi));
  }
}

function closeCard() {
  state.card = null;
  document.getElementById('card').hidden = true;
  for (const tr of document.querySelectorAll('#vessel-table tbody tr.selected')) tr.classList.remove('selected');
}

function dimensions(r) {
  if (![r.bow, r.stern, r.port, r.starboard].some(isNumber)) return '';
  const length = (r.bow || 0) + (r.stern || 0);
  const beam = (r.port || 0) + (r.starboard || 0);
  return `${length} × ${beam} m (bow ${r.bow}, stern ${r.stern}, port ${r.port}, starboard ${r.starboard})`;
}

function etaText(eta) {
  if (!eta) return '';
  const two = (n) => String(n).padStart(2, '0');
  // AIS gives the ETA in UTC, without a year.
  return `${two(eta.month)}-${two(eta.day)} ${two(eta.hour)}:${two(eta.minute)} UTC`;
}

function cardFields(r) {
  const flag = country(r.mmsi);
  const distance = isNumber(r.distance)
    ? `${distanceText(r.distance)} ${units().distance}` + (isNumber(r.bearing) ? `, bearing ${Math.round(r.bearing)}°` : '')
    : '';
  return [
    ['MMSI', String(r.mmsi)],
    ['Class', r.classText + (r.virtual ? ' (virtual aid)' : '')],
    ['Country', flag ? `${flag.flag} ${flag.name}` : ''],
    ['Call sign', r.callSign],
    ['IMO', isNumber(r.imo) ? String(r.imo) : ''],
    ['Type', r.type],
    ['Dimensions', dimensions(r)],
    ['Draught', isNumber(r.draught) ? `${r.draught.toFixed(1)} m` : ''],
    ['Destination', r.destination],
    ['ETA', etaText(r.eta)],
    ['Navigation status', r.status],
    ['Position', r.positioned ? `${degreesMinutes(r.lat, 'N', 'S')} ${degreesMinutes(r.lon, 'E', 'W')}` : 'no position yet'],
    ['Speed', isNumber(r.speed) ? `${speedText(r.speed)} ${units().speed}` : ''],
    ['Course', isNumber(r.course) ? `${r.course.toFixed(1)}°` : ''],
    ['Heading', isNumber(r.heading) ? `${r.heading}°` : ''],
    ['Altitude', isNumber(r.altitude) ? `${r.altitude} m` : ''],
    ['Distance', distance],
    // In UTC, as the roster has it; in local time too when the reader asked for it.
    ['Last heard', isNumber(r.heard)
      ? `${new Date(r.heard * 1000).toISOString().slice(0, 19).replace('T', ' ')} UTC` +
        (localTime() ? `, ${dateTime(r.heard)} local` : '') + ` (${ago(r.age)} ago)`
      : ''],
    ['Messages', isNumber(r.messages) ? String(r.messages) : ''],
  ];
}

function drawCard(rows) {
  const card = document.getElementById('card');
  const r = rows.find((candidate) => candidate.mmsi === state.card);
  if (!r) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  card.dataset.mmsi = String(r.mmsi);
  const roster = state.roster;
  card.dataset.written = String(roster.written);
  document.getElementById('card-title').textContent = r.name || `MMSI ${r.mmsi}`;
  const list = document.getElementById('card-fields');
  list.replaceChildren(...cardFields(r).flatMap(([name, value]) => {
    const dd = el('dd', { 'data-field': name }, value || '—');
    if (!value) dd.className = 'none';
    return [el('dt', {}, name), dd];
  }));
}
// ---- the map --------------------------------------------------------------

const GROUP_COLOURS = {
  cargo: '#1a7f37', tanker: '#c62828', passenger: '#0b62d6', fishing: '#d35400',
  pleasure: '#8e44ad', 'high-speed': '#b59a00', special: '#00897b', other: '#6b7280',
};

function setupMap(settings) {
  const note = document.getElementById('map-note');
  if (typeof L === 'undefined') {
    note.textContent = 'No map: the map library is missing (install the package libjs-leaflet).';
    return;
  }
  state.map = L.map('map', { zoomControl: true, attributionControl: true }).setView([0, 0], 2);
  // The coastline, for a browser that cannot reach the tiles: under everything else.
  state.map.createPane('coast').style.zIndex = 150;
  const osm = /openstreetmap\.org/.test(settings.tiles);
  const tiles = L.tileLayer(settings.tiles, {
    maxZoom: 18,
    attribution: osm ? '&copy; OpenStreetMap contributors' : '',
  });
  tiles.on('tileload', () => { state.tilesLoaded += 1; showTileNote(); });
  tiles.on('tileerror', () => { state.tileErrors += 1; showTileNote(); });
  tiles.addTo(state.map);
  state.layers = {
    coast: L.geoJSON(null, { pane: 'coast', renderer: L.canvas({ pane: 'coast' }), interactive: false, style: coastStyle }),
    rings: L.layerGroup().addTo(state.map),
    week: L.layerGroup().addTo(state.map),
    day: L.layerGroup().addTo(state.map),
    tracks: L.layerGroup(),
    vessels: L.layerGroup().addTo(state.map),
    station: L.layerGroup().addTo(state.map),
  };
  state.layers.coast.addTo(state.map);
  L.control.layers(null, {
    'Range, last 7 days': state.layers.week,
    'Range, last 24 hours': state.layers.day,
    'Range rings': state.layers.rings,
    'Tracks, last hour': state.layers.tracks,
    Stations: state.layers.vessels,
  }, { collapsed: true }).addTo(state.map);
}

function showTileNote() {
  const note = document.getElementById('map-note');
  if (state.tileErrors > 0 && state.tilesLoaded === 0) {
    note.textContent = 'No map tiles: this browser cannot reach the tile server (no internet?). ' +
      'The coastline is Natural Earth\'s, shipped with the page; stations, rings and range outlines are drawn all the same.';
    drawCoastline();
  } else {
    note.textContent = '';
  }
}

function coastStyle() {
  return dark()
    ? { color: '#5b6b7a', weight: 1, fillColor: '#2b3137', fillOpacity: 1 }
    : { color: '#8a9aa8', weight: 1, fillColor: '#eceae2', fillOpacity: 1 };
}

// Natural Earth's land (land-50m.json, TopoJSON from npm's world-atlas) as
// GeoJSON: arcs delta-encoded on a quantized grid, rings made of arcs (a
// negative index ~i is arc i reversed).
function landOf(topology) {
  const [sx, sy] = topology.transform.scale;
  const [tx, ty] = topology.transform.translate;
  const arcs = topology.arcs.map((arc) => {
    let x = 0;
    let y = 0;
    return arc.map(([dx, dy]) => { x += dx; y += dy; return [x * sx + tx, y * sy + ty]; });
  });
  const ring = (indexes) => {
    const points = [];
    for (const index of indexes) {
      const arc = index >= 0 ? arcs[index] : arcs[~index].slice().reverse();
      for (let i = points.length > 0 ? 1 : 0; i < arc.length; i++) points.push(arc[i]);
    }
    return points;
  };
  const polygons = [];
  for (const shape of topology.objects.land.geometries) {
    if (shape.type === 'Polygon') polygons.push(shape.arcs.map(ring));
    if (shape.type === 'MultiPolygon') for (const polygon of shape.arcs) polygons.push(polygon.map(ring));
  }
  return { type: 'Feature', properties: {}, geometry: { type: 'MultiPolygon', coordinates: polygons } };
}

async function drawCoastline() {
  if (state.coastline || !state.layers) return;
  state.coastline = 'loading';
  try {
    const response = await fetch('land-50m.json');
    if (!response.ok) throw new Error(String(response.status));
    state.layers.coast.addData(landOf(await response.json()));
    state.coastline = 'drawn';
  } catch (error) {
    state.coastline = 'failed';
  }
  document.getElementById('map').dataset.coastline = state.coastline;
}

// Each station's symbol: vessels an arrow along their heading (or course)
// coloured by ship type, class B's slimmer; a base station a mast, an aid to
// navigation a diamond (a virtual one hollow, marked V), a SAR aircraft a
// plane.
function symbolOf(r) {
  const direction = isNumber(r.heading) ? r.heading : isNumber(r.course) ? r.course : null;
  const turn = direction === null ? '' : ` transform="rotate(${direction} 10 10)"`;
  switch (r.kind) {
    case 'base_station':
      return ['base-station', '<path d="M10 2 L15 18 H5 Z" fill="#444"/><circle cx="10" cy="3" r="2.2" fill="#f5c518"/>'];
    case 'aid_to_navigation':
      return r.virtual
        ? ['virtual-aid', '<path d="M10 1 L19 10 L10 19 L1 10 Z" fill="#fff" stroke="#b8860b" stroke-width="2" stroke-dasharray="3 2"/>' +
           '<text x="10" y="13.5" font-size="9" font-weight="700" text-anchor="middle" fill="#b8860b" stroke="none">V</text>']
        : ['aid', '<path d="M10 1 L19 10 L10 19 L1 10 Z" fill="#f5c518" stroke="#333"/><circle cx="10" cy="10" r="2.5" fill="#333"/>'];
    case 'sar_aircraft':
      return ['sar-aircraft', `<path d="M10 1 L11.4 7 L19 10.5 V12 L11.4 10.5 L11 15.5 L13.5 17.5 V19 L10 18 L6.5 19 V17.5 L9 15.5 L8.6 10.5 L1 12 V10.5 L8.6 7 Z" fill="#c62828" stroke="#fff" stroke-width="0.8"${turn}/>`];
    default: {
      const fill = GROUP_COLOURS[r.group];
      const b = r.kind === 'B';
      if (direction === null) {
        return [b ? 'class-b' : 'class-a', `<circle cx="10" cy="10" r="${b ? 4 : 5}" fill="${fill}" stroke="#fff"/>`];
      }
      const shape = b ? 'M10 3 L14 17 L10 14 L6 17 Z' : 'M10 1 L16 18 L10 14 L4 18 Z';
      return [b ? 'class-b' : 'class-a', `<path d="${shape}" fill="${fill}" stroke="${b ? '#111' : '#fff'}"${turn}/>`];
    }
  }
}

function markerIcon(r) {
  const [symbol, shape] = symbolOf(r);
  const className = `vessel-marker symbol-${symbol} group-${r.group}`;
  const html = `<svg width="20" height="20" viewBox="0 0 20 20" data-mmsi="${r.mmsi}">${shape}</svg>`;
  return { key: className + html, icon: L.divIcon({ className, html, iconSize: [20, 20], iconAnchor: [10, 10] }) };
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// The markers move and change in place, so that nothing the reader has open
// on the map closes at a refresh; a station no longer in the roster goes.
function drawMarkers(rows) {
  const kept = new Set();
  for (const r of rows) {
    if (!r.positioned) continue;
    kept.add(r.mmsi);
    const drawn = markerIcon(r);
    let held = state.markers.get(r.mmsi);
    if (!held) {
      const marker = L.marker([r.lat, r.lon], { icon: drawn.icon, title: r.name || String(r.mmsi) });
      marker.on('click', () => openCard(r.mmsi));
      marker.addTo(state.layers.vessels);
      held = { marker, html: drawn.key };
      state.markers.set(r.mmsi, held);
    } else {
      held.marker.setLatLng([r.lat, r.lon]);
      if (held.html !== drawn.key) {
        held.marker.setIcon(drawn.icon);
        held.html = drawn.key;
      }
    }
    // Full colour when just heard, fading to a fifth over half an hour.
    const age = isNumber(r.heard) ? stationNow() - r.heard : 0;
    held.marker.setOpacity(Math.max(0.2, 1 - age / 1800));
  }
  for (const [mmsi, held] of state.markers) {
    if (kept.has(mmsi)) continue;
    held.marker.remove();
    state.markers.delete(mmsi);
  }
}

function drawTracks(rows) {
  state.layers.tracks.clearLayers();
  for (const r of rows) {
    if (r.track.length < 2) continue;
    L.polyline(r.track, { color: GROUP_COLOURS[r.group], weight: 2, opacity: 0.8, className: 'track', interactive: false })
      .addTo(state.layers.tracks);
  }
}

function drawMap(rows) {
  if (!state.map || !state.status) return;
  const positioned = rows.filter((r) => r.positioned);
  const home = stationPosition(state.status);
  drawMarkers(positioned);
  drawTracks(positioned);
  state.layers.station.clearLayers();
  state.layers.rings.clearLayers();
  if (home) {
    L.marker([home.lat, home.lon], {
      icon: L.divIcon({ className: 'station-marker', iconSize: [12, 12], iconAnchor: [6, 6] }),
      title: 'This station',
    }).bindPopup('This station' + (home.source ? ` (position: ${escapeHtml(home.source)})` : ''))
      .addTo(state.layers.station);
    drawRings(home, positioned);
  }
  drawRange(home);
  if (!state.fitted) {
    const points = positioned.map((r) => [r.lat, r.lon]);
    if (home) points.push([home.lat, home.lon]);
    if (points.length > 0) {
      state.map.fitBounds(L.latLngBounds(points).pad(0.15), { maxZoom: 13 });
      state.fitted = true;
    }
  }
}

// Rings at round distances in the reader's unit, each labelled due north of the station.
function drawRings(home, positioned) {
  const unit = units();
  const farthest = Math.max(5, ...positioned.map((r) => (isNumber(r.distance) ? r.distance * unit.factor : 0)));
  const step = niceStep(farthest / 3);
  for (let ring = step; ring <= farthest + step; ring += step) {
    const metres = ring * unit.metres;
    L.circle([home.lat, home.lon], { radius: metres, color: '#555', weight: 1, fill: false, dashArray: '4 4', interactive: false })
      .addTo(state.layers.rings);
    L.marker(destinationPoint(home, 0, metres / 1000), {
      icon: L.divIcon({ className: 'ring-label', html: `${ring} ${unit.distance}`, iconSize: [64, 16], iconAnchor: [32, 8] }),
      interactive: false, keyboard: false,
    }).addTo(state.layers.rings);
  }
}

function niceStep(distance) {
  for (const step of [1, 2, 5, 10, 20, 25, 50, 100]) if (distance <= step) return step;
  return 200;
}

// A period's outline (history.range_24h or .range_7d): in each sector the
// farthest of the classes (class_a, class_b, base_station), and who set it.
function rangeSectors(range) {
  const farthest = [];
  for (const sectors of Object.values(range)) {
    sectors.forEach((entry, i) => {
      if (!isNumber(entry.nm) || entry.nm <= 0) return;
      if (farthest[i] && farthest[i].nm >= entry.nm) return;
      farthest[i] = { from: entry.from, to: entry.to, nm: entry.nm, mmsi: entry.mmsi };
    });
  }
  return farthest.filter((sector) => sector !== undefined);
}

// The reports the station left out of the outlines for disagreeing with the
// same vessel's other reports.
function showSetAside() {
  const note = document.getElementById('range-set-aside');
  const history = state.history;
  if (!note) return;
  if (!history || history.range_set_aside_7d.count === 0) {
    note.textContent = '';
    return;
  }
  let text = `Range outline: ${history.range_set_aside_24h.count} reports set aside in the last 24 hours, ` +
    `${history.range_set_aside_7d.count} in 7 days (they disagreed with the same station's other reports)`;
  if (isNumber(history.range_set_aside_7d.last_mmsi)) {
    text += `; the last from MMSI ${history.range_set_aside_7d.last_mmsi} at ` +
      `${distanceText(history.range_set_aside_7d.last_nm)} ${units().distance}`;
  }
  note.textContent = text + '.';
}

function drawRange(home) {
  showSetAside();
  state.layers.day.clearLayers();
  state.layers.week.clearLayers();
  const history = state.history;
  if (!home || !history) return;
  const outlines = [
    ['week', 'Last 7 days', history.range_7d, { color: '#8e44ad', weight: 1, fillOpacity: 0.08 }],
    ['day', 'Last 24 hours', history.range_24h, { color: '#d35400', weight: 2, fillOpacity: 0.15 }],
  ];
  for (const [layer, title, range, style] of outlines) {
    for (const sector of rangeSectors(range)) {
      const km = sector.nm * KM_PER_NM;
      const points = [[home.lat, home.lon]];
      const width = sector.to - sector.from;
      for (let b = sector.from; b <= sector.to + 0.001; b += width / 4) points.push(destinationPoint(home, b, km));
      L.polygon(points, style)
        .bindPopup(`${title}, ${sector.from}°–${sector.to}°: ${distanceText(sector.nm)} ${units().distance}, set by MMSI ${sector.mmsi}`)
        .addTo(state.layers[layer]);
    }
  }
}
// ---- the plots ------------------------------------------------------------

// One column of a series (history.minutes, .hours or .days) and the start
// of each of its periods.
function series(block, column) {
  const values = column(block);
  return { times: values.map((_, i) => block.start + i * block.step), values };
}

// The last periods of a series, at most count of them.
function lastOf(s, count) {
  return { times: s.times.slice(-count), values: s.values.slice(-count) };
}

function labelsOf(times, withDay) {
  return times.map((t) => {
    if (!isNumber(t)) return '';
    return withDay ? weekday(t) + ' ' + clock(t) : clock(t);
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

// The current period is still counting: the line stops at the last closed
// one, and the current one is told in words (a minute that has just begun
// would otherwise read as a fall to nothing).
function closedPeriods(values) {
  return values.map((value, i) => (i === values.length - 1 ? null : value));
}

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
  const sentences = series(history.minutes, (block) => block.sentences);
  plot('plot-minutes', 'line', labelsOf(sentences.times, false),
    [{ label: 'sentences', data: closedPeriods(sentences.values), borderColor: COLOURS[0], borderWidth: 1 }]);
  const counting = sentences.values[sentences.values.length - 1];
  document.getElementById('minute-in-progress').textContent = isNumber(counting)
    ? `This minute (${clock(sentences.times[sentences.times.length - 1])}, still counting): ${counting} so far.`
    : '';

  // The current hour's bar is paler: it is still counting.
  const vessels = series(history.hours, (block) => block.vessels);
  plot('plot-vessels', 'bar', labelsOf(vessels.times, true),
    [{ label: 'vessels', data: vessels.values,
      backgroundColor: vessels.values.map((_, i) => (i === vessels.values.length - 1 ? '#8fc99c' : COLOURS[2])) }]);

  // Each hour's farthest position over the last 7 days, as the history keeps it per hour.
  const hours = history.hours;
  const range = lastOf({ times: hours.range_nm_max.map((_, i) => hours.start + i * hours.step),
    values: hours.range_nm_max }, 168);
  plot('plot-range', 'line', labelsOf(range.times, true),
    [{ label: units().distance, data: range.values.map((nm) => (isNumber(nm) ? nm * units().factor : null)),
      borderColor: COLOURS[3], borderWidth: 1, spanGaps: false }]);

  // Totals over the longest series.
  const total = (column) => column(history.days).reduce((a, v) => a + (isNumber(v) ? v : 0), 0);
  const types = [
    ['type 1', (block) => block.messages_type_1], ['type 2', (block) => block.messages_type_2],
    ['type 3', (block) => block.messages_type_3], ['type 4', (block) => block.messages_type_4],
    ['type 5', (block) => block.messages_type_5], ['other', (block) => block.messages_other],
  ];
  plot('plot-types', 'bar', types.map(([label]) => label),
    [{ label: 'messages', data: types.map(([, column]) => total(column)), backgroundColor: COLOURS[0] }]);

  const reasons = [
    ['checksum', (block) => block.dropped_checksum], ['framing', (block) => block.dropped_framing],
    ['fragment', (block) => block.dropped_fragment],
  ];
  const dropped = reasons.map(([label, column], i) => ({ label, s: series(history.hours, column), colour: COLOURS[i + 3] }));
  plot('plot-dropped', 'bar', labelsOf(dropped[0].s.times, true),
    dropped.map((d) => ({ label: d.label, data: d.s.values, backgroundColor: d.colour })), true);

  const results = [
    ['ok', (block) => block.uploads_ok, COLOURS[2]], ['rejected', (block) => block.uploads_rejected, COLOURS[6]],
    ['failed', (block) => block.uploads_failed, COLOURS[4]],
  ];
  const uploads = results.map(([label, column, colour]) => ({ label, s: series(history.hours, column), colour }));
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

// Everything drawn from the documents held; again at once when a setting changes.
function redraw(withPlots) {
  applyUnits();
  const status = state.status;
  if (status) {
    document.getElementById('updated').textContent =
      `Station time ${dateTime(status.written)}` +
      (isNumber(status.vessels_today) ? ` · ${status.vessels_today} vessels today` : '') +
      (status.version !== null ? ` · version ${status.version}` : '');
  }
  drawVerdict();
  const rows = state.roster ? stationRows(state.roster) : [];
  drawTable(rows);
  drawCard(rows);
  drawMap(rows);
  if (withPlots) drawPlots();
}

async function refresh() {
  try {
    const [status, roster] = await Promise.all([fetchJson('status.json'), fetchJson('roster.json')]);
    if (status) {
      state.status = status;
      state.lastAnswer = Date.now();
    }
    if (roster) state.roster = roster;
  } catch (error) {
    // The last documents stay, and grow stale.
  }
  try {
    if (!state.historyAt || Date.now() - state.historyAt >= HISTORY_REFRESH_MS) {
      state.history = await fetchJson('history.json');
      state.historyAt = Date.now();
    }
  } catch (error) {
    // No history this time; the last one stays.
  }
  redraw(true);
  document.body.dataset.refreshed = String((Number(document.body.dataset.refreshed) || 0) + 1);
}

async function start() {
  loadSettings();
  setUpSettings();
  for (const th of document.querySelectorAll('#vessel-table th')) {
    th.addEventListener('click', () => {
      if (state.sortKey === th.dataset.key) {
        state.sortAscending = !state.sortAscending;
      } else {
        state.sortKey = th.dataset.key;
        state.sortAscending = true;
      }
      redraw(false);
    });
  }
  document.getElementById('filter').addEventListener('input', (event) => {
    state.filter = event.target.value;
    redraw(false);
  });
  document.getElementById('class-filter').addEventListener('change', (event) => {
    state.classFilter = event.target.value;
    redraw(false);
  });
  document.getElementById('card-close').addEventListener('click', closeCard);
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
