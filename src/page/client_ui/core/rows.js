// What the list views share: a list row (its label, then its buttons and whatever else it holds)
// and a choice refilled from a list that keeps what was chosen while it is still offered. Texts
// are inserted as text, never as markup.

function button(text, action) {
  var b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', action);
  return b;
}

// A row: a span with `label` (of class `labelClass` when given), then `parts` in order.
function row(label, labelClass, parts) {
  var li = document.createElement('li');
  var text = document.createElement('span');
  if (labelClass) text.className = labelClass;
  text.textContent = label;
  li.appendChild(text);
  (parts || []).forEach(function (part) { li.appendChild(part); });
  return li;
}

// Refills `select` with `choices` ([value, text] pairs, in order). What was chosen stays chosen
// when it is still offered; otherwise the choice whose value is ''.
function fillChoice(select, choices) {
  var keep = select.value;
  var kept = false;
  select.textContent = '';
  choices.forEach(function (choice) {
    var o = document.createElement('option');
    o.value = choice[0];
    o.textContent = choice[1];
    select.appendChild(o);
    kept = kept || choice[0] === keep;
  });
  select.value = kept ? keep : '';
}

export const CVRows = { button: button, row: row, fillChoice: fillChoice };
