// The on-screen keyboard: keys change places after every key, captions hide while a key is
// pressed, and Done hands the whole field to the application object "ZAVRID_VirtualKeyboard".
'use strict';

var HOVER_TIMEOUT = 1000;      // resting time before a hovered key types
var HOVER_BLOCK_TIMEOUT = 500; // input blocked after a hover typed

var SPECIALS = ['~', '`', '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '-', '+', '=',
                '{', '}', '[', ']', ':', ';', '"', "'", '<', '>', ',', '.', '?', '/', '\\', '|'];
var LETTERS = 'qwertyuiopasdfghjklzxcvbnm'.split('');
var DIGITS = '7894561230'.split('');

var vkObject = null;
var capsOn = false;
var shuffleOn = true;
var hoverOn = true;
var masked = false;
var inputBlocked = false;
var savedCaptions = null;
var hoverTimer = null;
var blockTimer = null;

var specialKeys = [];
var letterKeys = [];
var digitKeys = [];

function field() { return document.getElementById('inputField'); }

function controlKeys() {
  return ['btnCaps', 'btnHover', 'btnSpace', 'btnShuffle', 'btnBackspace'].map(function (id) {
    return document.getElementById(id);
  });
}

function characterKeys() { return specialKeys.concat(letterKeys, digitKeys); }

function maskableKeys() { return characterKeys().concat(controlKeys()); }

// Takes the element at round((m - 1) * r) of the m remaining, n times: a new order of list.
function chooseNum(list) {
  var remaining = list.slice();
  var chosen = [];
  while (remaining.length > 0) {
    var index = Math.round((remaining.length - 1) * Math.random());
    chosen.push(remaining.splice(index, 1)[0]);
  }
  return chosen;
}

function withCase(letters) {
  return letters.map(function (c) { return capsOn ? c.toUpperCase() : c.toLowerCase(); });
}

function setCaptions(keys, captions) {
  for (var i = 0; i < keys.length; ++i) keys[i].textContent = captions[i];
}

function setLetters(order) { setCaptions(letterKeys, withCase(order)); }

function doRandomize() {
  setCaptions(specialKeys, chooseNum(SPECIALS));
  setLetters(chooseNum(LETTERS));
  setCaptions(digitKeys, chooseNum(DIGITS));
}

function baseOrder() {
  setCaptions(specialKeys, SPECIALS);
  setLetters(LETTERS);
  setCaptions(digitKeys, DIGITS);
}

function showValue(key) {
  if (masked || inputBlocked) return;
  field().value += key.textContent;
  if (shuffleOn) doRandomize();
}

function submitText() {
  var text = field().value;
  field().value = '';
  if (vkObject) vkObject.processKeyGenerated(text);
}

function setCase() {
  capsOn = !capsOn;
  document.getElementById('btnCaps').textContent = capsOn ? 'Caps On' : 'Caps Off';
  setLetters(shuffleOn ? chooseNum(LETTERS) : LETTERS);
}

function setRandom() {
  shuffleOn = !shuffleOn;
  document.getElementById('btnShuffle').textContent = shuffleOn ? 'Shuffle On' : 'Shuffle Off';
  if (shuffleOn) doRandomize(); else baseOrder();
}

function setHover() {
  hoverOn = !hoverOn;
  document.getElementById('btnHover').textContent = hoverOn ? 'Turn Hover On' : 'Turn Hover Off';
  if (!hoverOn) stopHover();
}

function changeToStar() {
  if (masked) return;
  var keys = maskableKeys();
  savedCaptions = keys.map(function (key) { return key.textContent; });
  keys.forEach(function (key) { key.textContent = '*'; });
  masked = true;
}

function changeBack() {
  if (!masked) return;
  setCaptions(maskableKeys(), savedCaptions);
  masked = false;
}

function showVal(key) {
  hoverTimer = null;
  if (masked || inputBlocked) return;
  showValue(key);
  changeToStar();
  inputBlocked = true;
  blockTimer = window.setTimeout(function () {
    blockTimer = null;
    changeBack();
    inputBlocked = false;
  }, HOVER_BLOCK_TIMEOUT);
}

function startHover(key) {
  if (!hoverOn) return;
  if (hoverTimer) window.clearTimeout(hoverTimer);
  hoverTimer = window.setTimeout(function () { showVal(key); }, HOVER_TIMEOUT);
}

function stopHover() {
  if (hoverTimer) window.clearTimeout(hoverTimer);
  hoverTimer = null;
  changeBack();
}

function makeKey(special) {
  var key = document.createElement('button');
  key.type = 'button';
  key.className = special ? 'key special' : 'key';
  key.addEventListener('mousedown', function () { changeToStar(); });
  key.addEventListener('mouseup', function () { changeBack(); });
  key.addEventListener('mouseenter', function () { startHover(key); });
  key.addEventListener('mouseleave', function () { stopHover(); });
  key.addEventListener('click', function () {
    if (hoverTimer) window.clearTimeout(hoverTimer);
    hoverTimer = null;
    showValue(key);
  });
  return key;
}

// rows: the number of keys per row; a null entry is an empty cell.
function buildTable(tableId, layout, special) {
  var table = document.getElementById(tableId);
  var keys = [];
  layout.forEach(function (row) {
    var tr = document.createElement('tr');
    row.forEach(function (isKey) {
      var td = document.createElement('td');
      if (isKey) {
        var key = makeKey(special);
        keys.push(key);
        td.appendChild(key);
      }
      tr.appendChild(td);
    });
    table.appendChild(tr);
  });
  return keys;
}

function row(n) { var r = []; for (var i = 0; i < n; ++i) r.push(true); return r; }

function setUp() {
  var params = new URLSearchParams(window.location.search);
  field().type = params.get('itype') === 'password' ? 'password' : 'text';
  specialKeys = buildTable('specialKeys', [row(16), row(16)], true);
  letterKeys = buildTable('letterKeys', [row(10), row(9), row(7)], false);
  digitKeys = buildTable('digitKeys', [row(3), row(3), row(3), [false, true, false]], false);
  maskableKeys().forEach(function (key) { key.disabled = false; });
  doRandomize();

  document.getElementById('btnDone').addEventListener('click', submitText);
  document.getElementById('btnClear').addEventListener('click', function () { field().value = ''; });
  document.getElementById('btnSpace').addEventListener('click', function () { field().value += ' '; });
  document.getElementById('btnBackspace').addEventListener('click', function () {
    field().value = field().value.slice(0, -1);
  });
  document.getElementById('btnCaps').addEventListener('click', setCase);
  document.getElementById('btnShuffle').addEventListener('click', setRandom);
  document.getElementById('btnHover').addEventListener('click', setHover);
  document.addEventListener('contextmenu', function (event) { event.preventDefault(); });

  if (typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      vkObject = channel.objects.ZAVRID_VirtualKeyboard || null;
    });
  }
}

document.addEventListener('DOMContentLoaded', setUp);
