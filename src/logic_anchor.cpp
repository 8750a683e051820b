// Keeps the logic library linkable while it has no other sources.
