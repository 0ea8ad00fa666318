// Placeholder: the content of IvraBridge.js is not specified yet.
