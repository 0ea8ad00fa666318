// Placeholder: the content of HostControl.js is not specified yet.
