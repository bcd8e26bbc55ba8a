// Reply shapes of catalogue items: Xtream lists and details, portal delta items.
import { episodeId } from './generate.js';

export function abs(base, p) {
  if (p == null || p === '') return p ?? null;
  if (!p.startsWith('/')) return p; // other schemes (and hostile values) pass as they are
  return base + p;
}

const meta = (item, base) => ({
  plot: item.plot,
  backdrop: abs(base, item.backdrop),
  genres: item.genres,
  popularity: item.popularity,
  voteCount: item.voteCount,
  audioLangs: item.audioLangs,
  subLangs: item.subLangs,
  ageRating: item.ageRating,
  language: item.language,
  altNames: item.altNames,
});

export function xtreamLive(ch, base) {
  return {
    num: ch.num,
    name: ch.name,
    stream_type: ch.radio ? 'radio_streams' : 'live',
    stream_id: ch.id,
    stream_icon: abs(base, ch.logo),
    epg_channel_id: ch.epgId || null,
    added: String(ch.added),
    is_adult: 0,
    category_id: ch.categoryId,
    category_ids: [Number(ch.categoryId)],
    custom_sid: '',
    tv_archive: ch.catchupDays ? 1 : 0,
    direct_source: '',
    tv_archive_duration: ch.catchupDays,
  };
}

export function xtreamVod(v, base, withMeta, num) {
  const out = {
    num,
    name: v.name,
    title: v.name,
    year: v.year,
    stream_type: 'movie',
    stream_id: v.id,
    stream_icon: abs(base, v.logo),
    rating: v.rating,
    rating_5based: Math.round(Number(v.rating) * 5) / 10,
    added: String(v.added),
    is_adult: 0,
    category_id: v.categoryId,
    category_ids: [Number(v.categoryId)],
    container_extension: v.ext,
    custom_sid: '',
    direct_source: '',
  };
  return withMeta ? { ...out, ...meta(v, base) } : out;
}

export function xtreamSeries(s, base, withMeta, num, cat) {
  const names = (ids) => ids.map((id) => cat.personById.get(id)?.name).filter(Boolean).join(', ');
  const out = {
    num,
    name: s.name,
    title: s.name,
    year: s.year,
    stream_type: 'series',
    series_id: s.id,
    cover: abs(base, s.logo),
    plot: s.plot,
    cast: names(s.cast),
    director: names([s.director]),
    genre: s.genres.join(', '),
    releaseDate: `${s.year}-01-01`,
    release_date: `${s.year}-01-01`,
    last_modified: String(Math.floor(s.updatedAt / 1000)),
    rating: s.rating,
    rating_5based: Math.round(Number(s.rating) * 5) / 10,
    backdrop_path: s.backdrop ? [abs(base, s.backdrop)] : [],
    youtube_trailer: s.trailer,
    episode_run_time: '45',
    category_id: s.categoryId,
    category_ids: [Number(s.categoryId)],
  };
  if (!withMeta) return out;
  return { ...out, ...meta(s, base), seasonCount: s.seasonCount, lastEpisodeAt: s.lastEpisodeAt };
}

function castDetails(cat, ids, base) {
  return ids.map((id, i) => {
    const p = cat.personById.get(id);
    return p && { id: p.id, name: p.name, character: i === 0 ? 'Lead' : `Role ${i + 1}`, photo: abs(base, p.photo) };
  }).filter(Boolean);
}

const hms = (secs) => {
  const h = Math.floor(secs / 3600), m = Math.floor(secs / 60) % 60, s = secs % 60;
  return [h, m, s].map((n) => String(n).padStart(2, '0')).join(':');
};

export function xtreamVodInfo(cat, v, base) {
  const person = (id) => cat.personById.get(id)?.name || '';
  const castNames = v.cast.map(person).filter(Boolean).join(', ');
  return {
    info: {
      tmdb_id: String(v.tmdbId),
      name: v.name,
      o_name: v.altNames[0] || v.name,
      cover_big: abs(base, v.logo),
      movie_image: abs(base, v.logo),
      releasedate: `${v.year}-06-01`,
      episode_run_time: String(Math.round(v.durationSecs / 60)),
      youtube_trailer: v.trailer,
      director: person(v.director),
      actors: castNames,
      cast: castNames,
      cast_details: castDetails(cat, v.cast, base),
      description: v.plot,
      plot: v.plot,
      age: v.ageRating || '',
      country: v.language === 'ar' ? 'Egypt' : v.language === 'fr' ? 'France' : 'United Kingdom',
      genre: v.genres.join(', '),
      backdrop_path: v.backdrop ? [abs(base, v.backdrop)] : [],
      duration_secs: v.durationSecs,
      duration: hms(v.durationSecs),
      rating: v.rating,
      container_extension: v.ext,
    },
    movie_data: {
      stream_id: v.id,
      name: v.name,
      added: String(v.added),
      category_id: v.categoryId,
      category_ids: [Number(v.categoryId)],
      container_extension: v.ext,
      custom_sid: '',
      direct_source: '',
    },
  };
}

export function xtreamSeriesInfo(cat, s, base) {
  const episodes = {};
  const seasons = [];
  for (let season = 1; season <= s.seasonCount; season++) {
    const list = [];
    for (let ep = 1; ep <= s.seasons[season - 1]; ep++) {
      const id = episodeId(s.index, season, ep);
      list.push({
        id: String(id),
        episode_num: ep,
        title: ep % 5 === 0 ? `S${String(season).padStart(2, '0')}E${String(ep).padStart(2, '0')}` : `${s.name} – Episode ${ep}`,
        container_extension: s.ext,
        info: {
          movie_image: abs(base, `/t/p/w500/episode-${id}.svg`),
          plot: `Season ${season}, episode ${ep}.`,
          duration_secs: 2400 + ep * 60,
          duration: hms(2400 + ep * 60),
          releasedate: `${Number(s.year) + season - 1}-0${1 + (ep % 9)}-15`,
          rating: s.rating,
        },
        custom_sid: '',
        added: String(s.added + season * 86400 + ep * 3600),
        season,
        direct_source: '',
      });
    }
    episodes[String(season)] = list;
    seasons.push({ season_number: season, name: `Season ${season}`, episode_count: list.length, cover: abs(base, s.logo) });
  }
  const names = (ids) => ids.map((id) => cat.personById.get(id)?.name).filter(Boolean).join(', ');
  return {
    seasons,
    info: {
      name: s.name,
      cover: abs(base, s.logo),
      plot: s.plot,
      cast: names(s.cast),
      cast_details: castDetails(cat, s.cast, base),
      director: names([s.director]),
      genre: s.genres.join(', '),
      releaseDate: `${s.year}-01-01`,
      rating: s.rating,
      backdrop_path: s.backdrop ? [abs(base, s.backdrop)] : [],
      youtube_trailer: s.trailer,
      episode_run_time: '45',
      category_id: s.categoryId,
    },
    episodes,
  };
}

export function portalItem(kind, x, base) {
  const item = {
    kind,
    id: x.id,
    name: x.name,
    categoryId: x.categoryId,
    logo: abs(base, x.logo),
    altNames: x.altNames,
  };
  if (kind === 'live') return { ...item, epgId: x.epgId || '', catchupDays: x.catchupDays || null };
  return {
    ...item,
    year: x.year,
    rating: x.rating,
    durationSecs: kind === 'vod' ? x.durationSecs : undefined,
    ...meta(x, base),
    added: x.added,
    seasonCount: kind === 'series' ? x.seasonCount : undefined,
    lastEpisodeAt: kind === 'series' ? x.lastEpisodeAt : undefined,
  };
}
