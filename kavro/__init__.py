"""kavro: a fast dictionary-based Chinese word segmenter."""
