// The updater's pieces live beside this file.
