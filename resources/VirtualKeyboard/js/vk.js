// The shuffled on-screen keyboard. The keys change places after every typed character (while
// shuffle is on) and every caption turns into "*" while a key is pressed, so neither the
// pointer's position nor a glance at the screen tells what was typed. Done hands the whole text
// to the application's "ZAVRID_VirtualKeyboard" object over the web channel.
"use strict";

var HOVER_TIMEOUT = 1000;        // resting this long on a key types it
var HOVER_BLOCK_TIMEOUT = 500;   // then character keys ignore input this long

var BASE_SPECIALS = ["~", "`", "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "_", "-", "+", "=",
                     "{", "}", "[", "]", ":", ";", "\"", "'", "<", ">", ",", ".", "?", "/", "\\", "|"];
var BASE_LETTERS = "qwertyuiopasdfghjklzxcvbnm".split("");
var BASE_DIGITS = ["7", "8", "9", "4", "5", "6", "1", "2", "3", "0"];

var specials = BASE_SPECIALS.slice();
var letters = BASE_LETTERS.slice();
var digits = BASE_DIGITS.slice();

var specialKeys = [];
var letterKeys = [];
var digitKeys = [];

var capsOn = false;
var hoverOn = true;
var shuffleOn = true;
var masked = false;
var inputBlocked = false;
var hoverTimer = null;
var blockTimer = null;
var keyboardObject = null;

// A new order of list: n times, the element at round((m - 1) * r) of the m still remaining.
function chooseNum(list) {
  var remaining = list.slice();
  var taken = [];
  for (var i = 0; i < list.length; i++) {
    var index = Math.round((remaining.length - 1) * Math.random());
    taken.push(remaining[index]);
    remaining.splice(index, 1);
  }
  return taken;
}

function doRandomize() {
  specials = chooseNum(BASE_SPECIALS);
  letters = chooseNum(BASE_LETTERS);
  digits = chooseNum(BASE_DIGITS);
  renderKeys();
}

function letterCaption(letter) {
  return capsOn ? letter.toUpperCase() : letter;
}

function renderKeys() {
  for (var i = 0; i < specialKeys.length; i++) specialKeys[i].textContent = specials[i];
  for (var j = 0; j < letterKeys.length; j++) letterKeys[j].textContent = letterCaption(letters[j]);
  for (var k = 0; k < digitKeys.length; k++) digitKeys[k].textContent = digits[k];
}

function controlCaptions() {
  return {
    btnCaps: capsOn ? "Caps On" : "Caps Off",
    btnHover: hoverOn ? "Turn Hover On" : "Turn Hover Off",
    btnSpace: "Space",
    btnShuffle: shuffleOn ? "Shuffle On" : "Shuffle Off",
    btnBackspace: "Backspace"
  };
}

function renderControls() {
  var captions = controlCaptions();
  for (var id in captions) document.getElementById(id).textContent = captions[id];
}

function allCharacterKeys() {
  return specialKeys.concat(letterKeys, digitKeys);
}

// Every caption becomes "*" while a key is pressed.
function changeToStar() {
  masked = true;
  var keys = allCharacterKeys();
  for (var i = 0; i < keys.length; i++) keys[i].textContent = "*";
  var captions = controlCaptions();
  for (var id in captions) document.getElementById(id).textContent = "*";
}

function changeBack() {
  if (!masked) return;
  masked = false;
  renderKeys();
  renderControls();
}

function field() {
  return document.getElementById("inputField");
}

// The caption the key has in the model (the screen may show "*").
function captionOf(key) {
  var group = key.getAttribute("data-group");
  var index = parseInt(key.getAttribute("data-index"), 10);
  if (group === "special") return specials[index];
  if (group === "letter") return letterCaption(letters[index]);
  return digits[index];
}

function showValue(key) {
  field().value += captionOf(key);
  if (shuffleOn) doRandomize();
}

function cancelHover() {
  if (hoverTimer !== null) {
    clearTimeout(hoverTimer);
    hoverTimer = null;
  }
}

function startHover(key) {
  cancelHover();
  if (!hoverOn) return;
  hoverTimer = setTimeout(function () { showVal(key); }, HOVER_TIMEOUT);
}

function showVal(key) {
  hoverTimer = null;
  if (masked || inputBlocked) return;
  showValue(key);
  changeToStar();
  inputBlocked = true;
  blockTimer = setTimeout(function () {
    blockTimer = null;
    inputBlocked = false;
    changeBack();
  }, HOVER_BLOCK_TIMEOUT);
}

function stopHover() {
  cancelHover();
  changeBack();
}

function onCharacterClick(event) {
  cancelHover();
  if (inputBlocked) return;
  showValue(event.currentTarget);
}

function setCase() {
  capsOn = !capsOn;
  letters = shuffleOn ? chooseNum(BASE_LETTERS) : BASE_LETTERS.slice();
  renderKeys();
  renderControls();
}

function setHover() {
  hoverOn = !hoverOn;
  if (!hoverOn) cancelHover();
  renderControls();
}

function setRandom() {
  shuffleOn = !shuffleOn;
  if (shuffleOn) {
    doRandomize();
  } else {
    specials = BASE_SPECIALS.slice();
    letters = BASE_LETTERS.slice();
    digits = BASE_DIGITS.slice();
    renderKeys();
  }
  renderControls();
}

function submitText() {
  var text = field().value;
  field().value = "";
  if (keyboardObject) keyboardObject.processKeyGenerated(text);
}

function makeKey(group, index, special) {
  var key = document.createElement("button");
  key.type = "button";
  key.className = special ? "key special" : "key";
  key.setAttribute("data-group", group);
  key.setAttribute("data-index", String(index));
  key.addEventListener("click", onCharacterClick);
  key.addEventListener("mousedown", changeToStar);
  key.addEventListener("mouseup", changeBack);
  key.addEventListener("mouseenter", function () { startHover(key); });
  key.addEventListener("mouseleave", stopHover);
  return key;
}

function addRow(table, cells) {
  var row = table.insertRow(-1);
  for (var i = 0; i < cells.length; i++) {
    var cell = row.insertCell(-1);
    if (cells[i]) cell.appendChild(cells[i]);
  }
}

function buildKeys() {
  var specialTable = document.getElementById("specialKeys");
  for (var s = 0; s < BASE_SPECIALS.length; s++) specialKeys.push(makeKey("special", s, true));
  addRow(specialTable, specialKeys.slice(0, 16));
  addRow(specialTable, specialKeys.slice(16, 32));

  var letterTable = document.getElementById("letterKeys");
  for (var l = 0; l < BASE_LETTERS.length; l++) letterKeys.push(makeKey("letter", l, false));
  addRow(letterTable, letterKeys.slice(0, 10));
  addRow(letterTable, letterKeys.slice(10, 19));
  addRow(letterTable, letterKeys.slice(19, 26));

  var digitTable = document.getElementById("digitKeys");
  for (var d = 0; d < BASE_DIGITS.length; d++) digitKeys.push(makeKey("digit", d, false));
  addRow(digitTable, digitKeys.slice(0, 3));
  addRow(digitTable, digitKeys.slice(3, 6));
  addRow(digitTable, digitKeys.slice(6, 9));
  addRow(digitTable, [null, digitKeys[9], null]);
}

function connectToApplication() {
  if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    keyboardObject = channel.objects.ZAVRID_VirtualKeyboard || null;
  });
}

window.addEventListener("load", function () {
  var itype = new URLSearchParams(window.location.search).get("itype");
  field().type = itype === "password" ? "password" : "text";
  buildKeys();
  var buttons = document.getElementsByTagName("button");
  for (var i = 0; i < buttons.length; i++) buttons[i].disabled = false;
  doRandomize();
  renderControls();
  document.getElementById("btnDone").addEventListener("click", submitText);
  document.getElementById("btnClear").addEventListener("click", function () { field().value = ""; });
  document.getElementById("btnSpace").addEventListener("click", function () { field().value += " "; });
  document.getElementById("btnBackspace").addEventListener("click", function () {
    field().value = field().value.slice(0, -1);
  });
  document.getElementById("btnCaps").addEventListener("click", setCase);
  document.getElementById("btnHover").addEventListener("click", setHover);
  document.getElementById("btnShuffle").addEventListener("click", setRandom);
  document.addEventListener("contextmenu", function (event) { event.preventDefault(); });
  connectToApplication();
});
